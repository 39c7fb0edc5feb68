#pragma once

#include "ui/wizards/base_wizard_step.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vonnel {

// Keeps the default data folder or takes another one, and creates it when left forward. The database
// file itself stays where the environment puts it; the page shows that file.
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

    // ~/.quarrin-vonnel/data
    static QString default_folder();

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
};

} // namespace vonnel
