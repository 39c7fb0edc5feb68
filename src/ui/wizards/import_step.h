#pragma once

#include "ui/wizards/base_wizard_step.h"
#include "ui/wizards/csv_file_scan.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vonnel {

// An optional CSV file of subscribers, with a quick look at it. The CSV import wizard reads it properly.
class ImportStep : public BaseWizardStep {
    Q_OBJECT
public:
    explicit ImportStep(QWidget* parent = nullptr);

    QString title() const override { return QStringLiteral("Import"); }
    QString description() const override { return QStringLiteral("Import existing subscribers (optional)"); }
    bool validate() override;
    bool save() override;
    OrderedJson get_data() const override;
    void set_data(const OrderedJson& data) override;

    // Takes a chosen file as "Browse..." does: into the field, then analysed on another thread; loading_finished
    // follows. Only the file chosen last is shown.
    void choose_file(const QString& path);
    bool is_loading() const { return is_busy(); }

    QRadioButton* skip_option() const { return m_skip; }
    QRadioButton* import_option() const { return m_import; }
    QLineEdit* file_field() const { return m_file; }
    QPushButton* browse_button() const { return m_browse; }
    QLabel* info_label() const { return m_info; }
    QLabel* status_label() const { return m_status; }

signals:
    void loading_finished();

protected:
    void _setup_ui() override;

private:
    void onOptionChanged();
    void browse();
    void analyse();
    void showAnalysis(const CsvFileScan::Result& scan);
    void stopReading();

    QString m_analysedFile;
    CsvFileScan* m_scan = nullptr;
    QRadioButton* m_skip = nullptr;
    QRadioButton* m_import = nullptr;
    QLineEdit* m_file = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_info = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace vonnel
