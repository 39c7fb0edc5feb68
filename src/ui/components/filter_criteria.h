#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace vonnel {

enum class ConsentStatus { ALL, CONSENTED, NOT_CONSENTED };

QString toString(ConsentStatus status);
std::optional<ConsentStatus> consent_status_from_string(const QString& value);

// The subscriber filter as the filter widget keeps it; applying it is the owner's task.
struct FilterCriteria {
    QString search_text;
    ConsentStatus consent_status = ConsentStatus::ALL;
    QStringList tags;
    QString tag_logic = QStringLiteral("OR");

    bool is_active() const;
    QVariantMap to_dict() const;
    // The mapping as one line in key order, for the log.
    QString to_log_text() const;

    bool operator==(const FilterCriteria&) const = default;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::FilterCriteria)
