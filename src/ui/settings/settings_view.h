#pragma once

#include "services/credential_type.h"
#include "ui/settings/data_export_worker.h"
#include "ui/settings/sendgrid_test_worker.h"
#include "ui/settings/tracking_state.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QThread;

namespace vonnel {

class CardSelectionGroup;
class ConfigurationPathBanner;
class PortSpinBox;
class CredentialStore;
class SettingsManager;
class ThemeManager;

// The settings page: e-mail provider, SMTP, SendGrid and inbox settings with their connection tests, the
// sender identity, the look, and the export of all data. Stored secrets are never put back into a field:
// an empty secret field keeps what is stored, and the tests use the stored secret then.
// Every connection test and the export run on threads of their own, so the window never waits on the network.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);
    ~SettingsView() override;

    // Stops a running IMAP test (waits briefly, then lets it finish on its own without a listener).
    void cleanup();
    bool has_unsaved_changes() const { return m_changed; }

    TrackingState subscription_tracking() const { return m_subscriptionTracking; }
    TrackingState click_tracking() const { return m_clickTracking; }
    TrackingState open_tracking() const { return m_openTracking; }
    bool is_sendgrid_test_running() const { return m_sendgridThread != nullptr; }
    bool is_smtp_test_running() const { return m_smtpThread != nullptr; }
    bool is_imap_test_running() const { return m_imapThread != nullptr; }
    bool is_export_running() const { return m_exportThread != nullptr; }

    // The rules, tests and actions; public so that tests can drive them.
    bool _validate_settings(QStringList* errors) const;
    void _on_save();
    void _on_preview();
    void _on_reset();
    void _reset_to_defaults();
    void _test_sendgrid();
    void _test_smtp();
    void _test_imap();
    void _on_export_data();
    // The export into a folder already chosen.
    void _export_to(const QString& folder);
    void _remove_secret(CredentialType type);
    // What a SendGrid test reports, handled as if a test started now had ended with it.
    void _on_sendgrid_test_finished(const SendGridTestWorker::Result& result);

    // Tests answer the folder question without a dialog.
    static void set_folder_chooser_for_testing(std::function<QString(QWidget*)> chooser);

signals:
    void settings_saved();
    // A connection test or the export has ended and its result is shown.
    void sendgrid_test_finished();
    void smtp_test_finished();
    void imap_test_finished();
    void export_finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _setup_ui();
    QWidget* buildProviderTab();
    QWidget* buildSenderTab();
    QWidget* buildPreferencesTab();
    void _load_settings();
    void _connect_signals();
    void markChanged();
    void applyThemeColours();
    // Sizes in style sheets that follow the font size, set again after a font or theme change.
    void applyScaledSizes();
    void updateStorageBadge();
    void updateSenderPreview();
    void refreshSecretField(CredentialType type);

    void _on_provider_changed(const QString& provider_id = QString());
    void _update_unsubscribe_method_availability();
    void _update_tracking_checkboxes_availability();
    void _on_unsub_method_changed(const QString& method_id = QString());
    void _on_inbox_scanning_changed();
    void _on_imap_cred_source_changed(const QString& source_id = QString());
    void _update_config_path();
    void _update_config_status();

    void runSendGridTest(bool at_load);
    void startSendGridTest(const QString& key, bool at_load);
    void _on_sendgrid_test_finished(const SendGridTestWorker::Result& result, int generation, bool at_load);
    void _on_smtp_test_finished(bool ok, const QString& message);
    void _on_imap_test_finished(bool ok, const QString& message);
    void _on_imap_thread_finished();
    void _stop_imap_test_thread();
    void _on_export_finished(const DataExportWorker::Result& result, const QString& folder);

    QString selectedProvider() const;
    bool secretStored(CredentialType type) const;
    QLineEdit* secretField(CredentialType type) const;
    QPushButton* removeButton(CredentialType type) const;
    QString effectiveSecret(CredentialType type) const; // the field, else the stored secret
    QStringList knownSecrets() const;
    void setStatus(QLabel* label, const QString& text, const char* colour);
    // The host a connection test (kind: "SMTP", "IMAP") is to reach; nothing, with why on its status line, while
    // one runs or without a host and port that could be reached.
    std::optional<QString> testHost(bool running, QLabel* status, QLineEdit* host_field, PortSpinBox* port,
                                    const char* kind);

    CredentialStore* m_credentials;
    SettingsManager* m_settings;
    ThemeManager* m_theme;

    bool m_changed = false;
    bool m_closed = false; // cleanup ran: late results are not shown
    bool m_suppress = false;
    bool m_stored[3] = {false, false, false};
    // Held by the credential store for this run only: the system store did not keep it.
    bool m_memoryOnly[3] = {false, false, false};
    TrackingState m_subscriptionTracking = TrackingState::UNDETERMINED;
    TrackingState m_clickTracking = TrackingState::UNDETERMINED;
    TrackingState m_openTracking = TrackingState::UNDETERMINED;
    // Moves on whenever what a running SendGrid test learns would be stale (SMTP chosen).
    int m_trackingGeneration = 0;
    bool m_useSmtpCredentials = true;

    // Worker threads delete themselves once finished; the pointers clear then.
    QPointer<QThread> m_sendgridThread;
    QPointer<QThread> m_smtpThread;
    QPointer<QThread> m_imapThread;
    QPointer<QObject> m_imapWorker;
    QPointer<QThread> m_exportThread;

    QLabel* m_title = nullptr;
    QLabel* m_apiKeyLink = nullptr;
    QLabel* m_storageBadge = nullptr;
    QTabWidget* m_tabs = nullptr;
    QLabel* m_saveStatus = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_saveButton = nullptr;

    ConfigurationPathBanner* m_banner = nullptr;
    CardSelectionGroup* m_providerCards = nullptr;
    QGroupBox* m_sendgridGroup = nullptr;
    QLineEdit* m_apiKey = nullptr;
    QPushButton* m_apiKeyShow = nullptr;
    QPushButton* m_apiKeyRemove = nullptr;
    QPushButton* m_sendgridTest = nullptr;
    QLabel* m_sendgridTestStatus = nullptr;
    QLabel* m_sendgridStatus = nullptr;

    QGroupBox* m_smtpGroup = nullptr;
    QLineEdit* m_smtpHost = nullptr;
    PortSpinBox* m_smtpPort = nullptr;
    QCheckBox* m_smtpTls = nullptr;
    QLineEdit* m_smtpUsername = nullptr;
    QLineEdit* m_smtpPassword = nullptr;
    QPushButton* m_smtpPasswordShow = nullptr;
    QPushButton* m_smtpPasswordRemove = nullptr;
    QPushButton* m_smtpTest = nullptr;
    QLabel* m_smtpTestStatus = nullptr;
    QLabel* m_smtpStatus = nullptr;

    CardSelectionGroup* m_unsubCards = nullptr;
    QLineEdit* m_unsubEmail = nullptr;
    QLabel* m_unsubExplanation = nullptr;

    QCheckBox* m_inboxScanning = nullptr;
    CardSelectionGroup* m_imapCredCards = nullptr;
    QGroupBox* m_imapGroup = nullptr;
    QLineEdit* m_imapHost = nullptr;
    PortSpinBox* m_imapPort = nullptr;
    QCheckBox* m_imapSsl = nullptr;
    QWidget* m_imapCredentialRows = nullptr;
    QLineEdit* m_imapUsername = nullptr;
    QLineEdit* m_imapPassword = nullptr;
    QPushButton* m_imapPasswordRemove = nullptr;
    QLineEdit* m_imapFolder = nullptr;
    QPushButton* m_imapTest = nullptr;
    QLabel* m_imapTestStatus = nullptr;

    QLineEdit* m_orgName = nullptr;
    QPlainTextEdit* m_orgAddress = nullptr;
    QLineEdit* m_fromName = nullptr;
    QLineEdit* m_fromEmail = nullptr;
    QLineEdit* m_replyTo = nullptr;
    QLabel* m_senderPreview = nullptr;

    QSpinBox* m_fontSize = nullptr;
    QComboBox* m_themeCombo = nullptr;
    QPushButton* m_previewButton = nullptr;
    QCheckBox* m_unsubLink = nullptr;
    QCheckBox* m_trackOpens = nullptr;
    QCheckBox* m_trackClicks = nullptr;
    QLineEdit* m_databasePath = nullptr;
    QPushButton* m_exportButton = nullptr;
};

} // namespace vonnel
