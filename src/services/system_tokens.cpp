/*
 * Collects the values of one message's system tokens and fills them into HTML or plain text.
 * with_organization() takes the organisation's details from the settings and leaves the link
 * fields for the caller to set; values() then turns the fields into a token map, which fill_html()
 * or fill_text() puts into the text. Only the HTML path escapes, and it does so on a copy, so the
 * same map can serve both.
 */
#include "services/system_tokens.h"

#include "services/settings_manager.h"
#include "services/smtp/smtp_sender.h"
#include "utils/html_escape.h"

#include <QRegularExpression>
#include <ctime>

namespace vonnel {

namespace {

// The full month name as the process's time locale names it.
QString localMonthName(const QDate& date) {
    std::tm tm{};
    tm.tm_year = date.year() - 1900;
    tm.tm_mon = date.month() - 1;
    tm.tm_mday = date.day();
    char buffer[64];
    // %B reads only tm_mon. The name comes back in the locale's own encoding, hence fromLocal8Bit;
    // strftime returns 0 when it does not fit the buffer, which gives an empty string.
    const size_t n = std::strftime(buffer, sizeof buffer, "%B", &tm);
    return QString::fromLocal8Bit(buffer, qsizetype(n));
}

// Values that are markup or URLs already; every other value is escaped for the HTML body.
bool isMarkupValue(const QString& key) {
    return key == QLatin1String("unsubscribe_links") || key == QLatin1String("unsubscribe_url") ||
           key == QLatin1String("preferences_url");
}

} // namespace

SystemTokens SystemTokens::with_organization(const QString& name, const QString& email, const QDate& date) {
    SettingsManager* settings = get_settings_manager();
    SystemTokens t;
    t.name = name;
    t.email = email;
    t.date = date;
    t.organization_name = settings->get_organization_name();
    t.organization_address = settings->get_organization_address();
    return t;
}

OrderedStringMap SystemTokens::values() const {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // "Ana Maria Silva" gives the first name "Ana" and the last name "Maria Silva"; a single word
    // leaves the last name empty, a blank name leaves both empty.
    const QStringList words = name.trimmed().split(whitespace, Qt::SkipEmptyParts);
    OrderedStringMap v;
    v.insert(QStringLiteral("first_name"), words.isEmpty() ? QString() : words.first());
    v.insert(QStringLiteral("last_name"), words.size() < 2 ? QString() : words.mid(1).join(QLatin1Char(' ')));
    v.insert(QStringLiteral("name"), name);
    v.insert(QStringLiteral("email"), email);
    v.insert(QStringLiteral("year"), QString::number(date.year()));
    v.insert(QStringLiteral("month"), localMonthName(date));
    v.insert(QStringLiteral("day"), QString::number(date.day()));
    v.insert(QStringLiteral("organization_name"), organization_name);
    v.insert(QStringLiteral("organization_address"), organization_address);
    v.insert(QStringLiteral("unsubscribe_url"), unsubscribe_url);
    v.insert(QStringLiteral("preferences_url"), preferences_url);
    v.insert(QStringLiteral("unsubscribe_links"), unsubscribe_links);
    return v;
}

QString SystemTokens::fill_html(const QString& html, const OrderedStringMap& values) {
    OrderedStringMap escaped;
    for (const auto& [key, value] : values) {
        // The address is escaped before its line breaks are replaced; the other way round the
        // break tags themselves would be escaped and shown as text.
        if (key == QLatin1String("organization_address"))
            escaped.insert(key, escapeHtml(value).replace(QLatin1Char('\n'), QStringLiteral("<br>")));
        else
            escaped.insert(key, isMarkupValue(key) ? value : escapeHtml(value));
    }
    // The SMTP sender's filling, so that every path reads one token form.
    return SMTPSender::_apply_substitutions(html, escaped);
}

QString SystemTokens::fill_text(const QString& text, const OrderedStringMap& values) {
    return SMTPSender::_apply_substitutions(text, values);
}

} // namespace vonnel
