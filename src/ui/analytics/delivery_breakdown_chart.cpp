/*
 * Turns five delivery counts into the parallel label, value and colour lists that the pie chart
 * takes, leaving out outcomes that did not occur.
 */
#include "ui/analytics/delivery_breakdown_chart.h"

namespace vonnel {

const QMap<QString, QString> DeliveryBreakdownChart::DELIVERY_COLORS = {
    {QStringLiteral("delivered"), QStringLiteral("#4CAF50")},
    {QStringLiteral("bounced"), QStringLiteral("#F44336")},
    {QStringLiteral("dropped"), QStringLiteral("#FF9800")},
    {QStringLiteral("deferred"), QStringLiteral("#FFC107")},
    {QStringLiteral("spam"), QStringLiteral("#9C27B0")}};

void DeliveryBreakdownChart::set_delivery_data(qint64 delivered, qint64 bounced, qint64 dropped, qint64 deferred,
                                               qint64 spam) {
    QStringList labels, colors;
    std::vector<double> values;
    const struct {
        const char* label;
        const char* key;
        qint64 count;
    } outcomes[] = {{"Delivered", "delivered", delivered},
                    {"Bounced", "bounced", bounced},
                    {"Dropped", "dropped", dropped},
                    {"Deferred", "deferred", deferred},
                    {"Spam Reports", "spam", spam}};
    // The three lists grow together, so index i means the same outcome in each. Counts of 90
    // delivered, 10 bounced and 0 for the rest give two entries; if no count is positive, set_data
    // gets empty lists.
    for (const auto& o : outcomes) {
        if (o.count <= 0)
            continue;
        labels << QString::fromLatin1(o.label);
        values.push_back(double(o.count));
        // The colour is looked up by key, not label, as the two differ for "Spam Reports"; value()
        // returns an empty string for a key not in the map.
        colors << DELIVERY_COLORS.value(QString::fromLatin1(o.key));
    }
    set_data(labels, values, colors);
}

} // namespace vonnel
