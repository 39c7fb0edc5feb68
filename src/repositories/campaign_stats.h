#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace vonnel {

// Delivery counts of one campaign: "total" first, then one entry per delivery status in declaration order.
struct CampaignStats {
    std::vector<std::pair<QString, qint64>> items;

    // The count under key ("total" or a status text); 0 for a key that is not there.
    qint64 value(const QString& key) const {
        for (const auto& [k, v] : items)
            if (k == key)
                return v;
        return 0;
    }
    qint64 total() const { return value(QStringLiteral("total")); }
};

} // namespace vonnel
