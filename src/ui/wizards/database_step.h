#pragma once

#include "ui/wizards/base_wizard_step.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vonnel {

// Keeps the default data folder or takes another one, and creates it when left forward. The database
// file itself stays where the environment puts it; the default option shows that file, the one location in use.
class DatabaseStep : public BaseWizardStep {
    Q_OBJECT
public:
    explicit DatabaseStep(QWidget* parent = nullptr);

    QString title() const override { return QStringLiteral("Database"); }
    QString description() const override { return QStringLiteral("Configure your database location"); }
    bool validate() override;
    bool save() override;
    OrderedJson get_data() const override;
    void set_data(const OrderedJson& data) override;

    // The folder of the database file in use; ~/.quarrin-vonnel/data for a database in memory or unknown.
    static QString default_folder();
    // The database file the application works on, as an absolute path (":memory:" or "unknown" otherwise).
    static QString database_file_in_use();

    QRadioButton* default_option() const { return m_default; }
    QRadioButton* custom_option() const { return m_custom; }
    QLineEdit* path_field() const { return m_path; }
    QPushButton* browse_button() const { return m_browse; }

protected:
    void _setup_ui() override;

private:
    void onOptionChanged();
    void browse();

    QString m_defaultFolder;
    QRadioButton* m_default = nullptr;
    QRadioButton* m_custom = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_customNote = nullptr;
};

} // namespace vonnel
