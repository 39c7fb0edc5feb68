/*
 * Turns the filter into a map or a log line and tells whether it narrows anything. The names from
 * toString also serve the reverse lookup, so both directions agree.
 */
#include "ui/components/filter_criteria.h"

namespace vonnel {

QString toString(ConsentStatus status) {
    switch (status) {
    case ConsentStatus::ALL:
        return QStringLiteral("all");
    case ConsentStatus::CONSENTED:
        return QStringLiteral("consented");
    case ConsentStatus::NOT_CONSENTED:
        break;
    }
    return QStringLiteral("not_consented");
}

std::optional<ConsentStatus> consent_status_from_string(const QString& value) {
    // The comparison is exact: "all" gives ALL, while "All" gives nullopt.
    for (ConsentStatus s : {ConsentStatus::ALL, ConsentStatus::CONSENTED, ConsentStatus::NOT_CONSENTED})
        if (toString(s) == value)
            return s;
    return std::nullopt;
}

bool FilterCriteria::is_active() const {
    // tag_logic does not count, since on its own it leaves the filter inactive.
    return !search_text.isEmpty() || consent_status != ConsentStatus::ALL || !tags.isEmpty();
}

QVariantMap FilterCriteria::to_dict() const {
    return {{QStringLiteral("search_text"), search_text},
            {QStringLiteral("consent_status"), toString(consent_status)},
            {QStringLiteral("tags"), tags},
            {QStringLiteral("tag_logic"), tag_logic}};
}

QString FilterCriteria::to_log_text() const {
    // Backslashes are doubled before quotes are escaped; the other order would double the
    // backslash just added.
    const auto quoted = [](QString text) {
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    };
    QStringList tagTexts;
    for (const QString& tag : tags)
        tagTexts << quoted(tag);
    // One arg call fills all four places in a single pass, so a "%2" typed as search text stays as
    // it is.
    return QStringLiteral("{'search_text': %1, 'consent_status': %2, 'tags': [%3], 'tag_logic': %4}")
        .arg(quoted(search_text), quoted(toString(consent_status)), tagTexts.join(QStringLiteral(", ")),
             quoted(tag_logic));
}

} // namespace vonnel
