#include "ui/widgets/token_vocabulary.h"

#include "services/settings_manager.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace vonnel {

const QStringList SYSTEM_TOKENS = {
    QStringLiteral("first_name"),        QStringLiteral("last_name"),         QStringLiteral("name"),
    QStringLiteral("email"),             QStringLiteral("year"),              QStringLiteral("month"),
    QStringLiteral("day"),               QStringLiteral("organization_name"), QStringLiteral("organization_address"),
    QStringLiteral("unsubscribe_url"),   QStringLiteral("preferences_url"),   QStringLiteral("unsubscribe_links"),
};

const QStringList MULTILINE_TOKENS = {
    QStringLiteral("main_content"),     QStringLiteral("alert_message"),      QStringLiteral("what_to_bring"),
    QStringLiteral("custom_content"),   QStringLiteral("impact_message"),     QStringLiteral("action_required"),
    QStringLiteral("additional_info"),  QStringLiteral("closing_message"),    QStringLiteral("intro_paragraph"),
    QStringLiteral("story_paragraph"),  QStringLiteral("article1_excerpt"),   QStringLiteral("article2_excerpt"),
    QStringLiteral("featured_content"), QStringLiteral("year_end_message"),   QStringLiteral("announcement_body"),
    QStringLiteral("closing_paragraph"), QStringLiteral("invitation_message"),
};

const QStringList IMAGE_TOKENS = {QStringLiteral("main_content"), QStringLiteral("custom_content"),
                                  QStringLiteral("featured_content")};

const OrderedStringMap DEFAULT_SAMPLE_VALUES = {
    {QStringLiteral("newsletter_tagline"), QStringLiteral("Making a difference together")},
    {QStringLiteral("button_text"), QStringLiteral("Learn More")},
    {QStringLiteral("button_url"), QStringLiteral("https://www.example.org")},
    {QStringLiteral("subject_line"), QStringLiteral("Your Email Subject")},
    {QStringLiteral("custom_content"),
     QStringLiteral("<p>Your content goes here. You can paste HTML from Word, Markdown exports, or write your "
                    "own.</p>")},
    {QStringLiteral("sender_name"), QStringLiteral("Robin Hale")},
    {QStringLiteral("sender_title"), QStringLiteral("Executive Director")},
};

namespace tokens {

const QString SAMPLE_EMAIL = QStringLiteral("dana.reyes@example.com");

QStringList find_tokens(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("\\{\\{(\\w+)\\}\\}"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QStringList names;
    QSet<QString> seen;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    }
    return names;
}

QStringList sorted(QStringList names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    return names;
}

QString braced(const QString& name) {
    return QStringLiteral("{{") + name + QStringLiteral("}}");
}

QString replace(QString text, const QString& name, const QString& value) {
    return text.replace(braced(name), value);
}

QString title_case(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (c.isLetter()) {
            out.append(inRun ? c.toLower() : c.toUpper());
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

QString plain_label(const QString& token) {
    return title_case(QString(token).replace(QLatin1Char('_'), QLatin1Char(' ')));
}

QString field_label(const QString& token) {
    static const OrderedStringMap fixed = {
        {QStringLiteral("cta_text"), QStringLiteral("Call-to-Action Text")},
        {QStringLiteral("cta_url"), QStringLiteral("Call-to-Action URL")},
        {QStringLiteral("rsvp_accept_url"), QStringLiteral("RSVP Accept URL")},
        {QStringLiteral("rsvp_decline_url"), QStringLiteral("RSVP Decline URL")},
        {QStringLiteral("ein_number"), QStringLiteral("EIN Number")},
    };
    return fixed.value(token).value_or(plain_label(token));
}

QString system_token_explanation(const QString& token) {
    static const OrderedStringMap explanations = {
        {QStringLiteral("first_name"), QStringLiteral("Subscriber's first name")},
        {QStringLiteral("last_name"), QStringLiteral("Subscriber's last name")},
        {QStringLiteral("name"), QStringLiteral("Subscriber's full name")},
        {QStringLiteral("email"), QStringLiteral("Subscriber's email address")},
        {QStringLiteral("organization_name"), QStringLiteral("Your organization name (from settings)")},
        {QStringLiteral("organization_address"), QStringLiteral("Your organization address (from settings)")},
        {QStringLiteral("unsubscribe_url"), QStringLiteral("One-click unsubscribe link")},
        {QStringLiteral("preferences_url"), QStringLiteral("Email preferences link")},
        {QStringLiteral("year"), QStringLiteral("Current year")},
        {QStringLiteral("month"), QStringLiteral("Current month name")},
    };
    return explanations.value(token).value_or(QStringLiteral("Auto-generated"));
}

QString sample_unsubscribe_links() {
    return QStringLiteral("<p style=\"font-size: 12px; color: #888888; margin: 0;\">"
                          "<a href=\"#unsubscribe\" style=\"color: #888888; text-decoration: underline;\">"
                          "Unsubscribe</a> &nbsp;|&nbsp; "
                          "<a href=\"#preferences\" style=\"color: #888888; text-decoration: underline;\">"
                          "Update Preferences</a></p>");
}

QString organization_name() {
    return get_settings_manager()->get_organization_name();
}

QString organization_address() {
    return get_settings_manager()->get_organization_address();
}

QString system_preview_value(const QString& token, const QString& org_name, const QString& org_address,
                             const QDate& date) {
    if (token == QLatin1String("first_name"))
        return QStringLiteral("Dana");
    if (token == QLatin1String("last_name"))
        return QStringLiteral("Reyes");
    if (token == QLatin1String("name"))
        return QStringLiteral("Dana Reyes");
    if (token == QLatin1String("email"))
        return SAMPLE_EMAIL;
    if (token == QLatin1String("organization_name"))
        return org_name;
    if (token == QLatin1String("organization_address"))
        return org_address;
    if (token == QLatin1String("year"))
        return QString::number(date.year()).rightJustified(4, QLatin1Char('0'));
    if (token == QLatin1String("month"))
        return QLocale(QLocale::English).standaloneMonthName(date.month(), QLocale::LongFormat);
    if (token == QLatin1String("day"))
        return QString::number(date.day());
    if (token == QLatin1String("unsubscribe_url"))
        return QStringLiteral("#unsubscribe");
    if (token == QLatin1String("preferences_url"))
        return QStringLiteral("#preferences");
    if (token == QLatin1String("unsubscribe_links"))
        return sample_unsubscribe_links();
    return {};
}

} // namespace tokens
} // namespace vonnel
