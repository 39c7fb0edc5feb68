/*
 * Declares the wizard step that collects the e-mail provider and its connection details. The
 * CHOICE_ constants tie it together, serving as box entries, as the values the methods branch on
 * and as the provider stored in the record. Secrets stay out of get_data() and are read through
 * api_key() and smtp_password().
 */
#pragma once

#include "ui/wizards/base_wizard_step.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vonnel {

// The choice of e-mail provider with its connection details. Its record never holds the API key or the
// password: the wizard takes those from the fields on Finish and hands them to the credential store.
class EmailConfigStep : public BaseWizardStep {
    Q_OBJECT
public:
    // Shown to the user and also stored by get_data(), so a change of wording affects records
    // already written.
    static inline const QString CHOICE_NONE = QStringLiteral("Select a provider...");
    static inline const QString CHOICE_SENDGRID = QStringLiteral("SendGrid");
    static inline const QString CHOICE_SMTP = QStringLiteral("SMTP (Generic)");
    static inline const QString CHOICE_LATER = QStringLiteral("Configure Later");
    // Used for the placeholder, for validate() and for the message of testConnection().
    static inline const QString KEY_PREFIX = QStringLiteral("SG.");

    explicit EmailConfigStep(QWidget* parent = nullptr);

    QString title() const override { return QStringLiteral("Email Provider"); }
    QString description() const override { return QStringLiteral("Configure your email sending service"); }
    bool validate() override;
    bool save() override;
    OrderedJson get_data() const override;
    void set_data(const OrderedJson& data) override;

    // Both return an empty string unless their own provider is the one chosen.
    QString api_key() const;
    QString smtp_password() const;

    QComboBox* provider_choice() const { return m_provider; }
    QGroupBox* sendgrid_group() const { return m_sendgridGroup; }
    QGroupBox* smtp_group() const { return m_smtpGroup; }
    QLineEdit* api_key_field() const { return m_apiKey; }
    QPushButton* show_key_button() const { return m_showKey; }
    QPushButton* test_button() const { return m_test; }
    QLineEdit* host_field() const { return m_host; }
    QLineEdit* port_field() const { return m_port; }
    QCheckBox* tls_box() const { return m_tls; }
    QLineEdit* user_field() const { return m_user; }
    QLineEdit* password_field() const { return m_password; }
    QLabel* help_label() const { return m_help; }
    QLabel* status_label() const { return m_status; }

protected:
    // Called from the constructor, where the call resolves to this class's version even if a
    // subclass overrides it.
    void _setup_ui() override;

private:
    void onProviderChanged();
    void testConnection();

    // Null until _setup_ui() creates them; their Qt parents own and delete them.
    QComboBox* m_provider = nullptr;
    QGroupBox* m_sendgridGroup = nullptr;
    QGroupBox* m_smtpGroup = nullptr;
    QLineEdit* m_apiKey = nullptr;
    QPushButton* m_showKey = nullptr;
    QPushButton* m_test = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QCheckBox* m_tls = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_help = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace vonnel
