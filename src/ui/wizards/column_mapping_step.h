#pragma once

#include "services/subscriber_importer.h"

#include <QMap>
#include <QStringList>
#include <QWidget>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;

namespace vonnel {

// Page 2 of the import wizard: one choice of subscriber field per column, with MailChimp-style names
// recognised by themselves, and the assume-consent choice.
class ColumnMappingStep : public QWidget {
    Q_OBJECT
public:
    static inline const QString ASSUME_CONSENT_LABEL =
        QStringLiteral("Assume consent for rows whose consent cell is empty (or with no consent column)");

    explicit ColumnMappingStep(QWidget* parent = nullptr);

    void set_columns(const QStringList& headers, const QStringList& sample);
    // Every column not set to skip, in column order.
    std::vector<ColumnMapping> get_mappings() const;
    bool get_assume_consent() const;
    // What the assume-consent choice will do to the mapped file, as the page says it.
    QString consent_notice() const;
    bool is_valid() const;

    void _apply_mailchimp_preset();
    void _reset_mappings();

signals:
    // Header name to the field's value text, for every mapped column.
    void mapping_changed(const QMap<QString, QString>& mapping);

private:
    void _on_mapping_changed();
    void _update_status();

    QStringList m_headers;
    std::vector<QComboBox*> m_combos; // one per column, in column order
    std::vector<QWidget*> m_rowWidgets;
    QGridLayout* m_grid = nullptr;
    QCheckBox* m_assumeConsent = nullptr;
    QLabel* m_consentNotice = nullptr;
    QLabel* m_statusLabel = nullptr;
    bool m_bulkChange = false;
};

} // namespace vonnel
