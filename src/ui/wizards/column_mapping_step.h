#pragma once

#include "services/subscriber_importer.h"

#include <QMap>
#include <QStringList>
#include <QWidget>
#include <vector>

class QCheckBox;
class QPushButton;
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

    // profile: what each column holds over the whole file, for the consent values, the dates and the tags.
    void set_columns(const QStringList& headers, const QStringList& sample,
                     const ImportFileProfile& profile = ImportFileProfile());
    // Every column not set to skip, in column order.
    std::vector<ColumnMapping> get_mappings() const;
    bool get_assume_consent() const;
    // All the page decided, for the importer: mapping, consent readings, date order, tag separator.
    ImportSetup get_setup() const;
    // The consent table as it will be read (the user's readings included).
    ConsentValueTable consent_table() const;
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
    void _on_mapping_changed_light(); // the mapping is as it was: nothing to rebuild
    void _update_status();
    void _rebuild_details();
    QWidget* _consent_column_values(const ConsentColumn& column, QWidget* parent);
    // Presets, then each column's field, the values, the date order and the consent box: the page's reading order.
    void _set_tab_order();
    // The one date order every mapped date column is read by: proven by the values, or the user's.
    DateOrder _date_order() const;
    bool _dates_need_choice() const;

    QStringList m_headers;
    std::vector<QComboBox*> m_combos; // one per column, in column order
    std::vector<QWidget*> m_rowWidgets;
    QGridLayout* m_grid = nullptr;
    QCheckBox* m_assumeConsent = nullptr;
    QPushButton* m_mailchimpButton = nullptr;
    QPushButton* m_resetButton = nullptr;
    QLabel* m_consentNotice = nullptr;
    QLabel* m_statusLabel = nullptr;
    bool m_bulkChange = false;
    ImportFileProfile m_profile;
    ConsentChoices m_choices;
    QWidget* m_details = nullptr; // the consent values, the date order and the tag separator, rebuilt on a change
    QComboBox* m_dateOrder = nullptr;
    DateOrder m_chosenOrder = DateOrder::UNKNOWN;
};

} // namespace vonnel
