/*
 * Runs the settings page's SendGrid and SMTP connection tests and shows what they find. A test
 * first checks the form, picks the typed or stored secret, then hands copies of the values to a
 * worker on its own thread, whose signal brings the result back to the page. The thread pointer
 * kept while a test runs is what turns a second one away. The SendGrid result also updates the
 * tracking states behind the unsubscribe and tracking controls, but only if the tracking
 * generation is still the one the test started with.
 */
#include "ui/settings/settings_view.h"

#include "models/database.h"
#include "services/batch_config.h"
#include "services/credential_store.h"
#include "services/email_provider.h"
#include "services/email_sender_protocol.h"
#include "services/retry_policy.h"
#include "services/settings_manager.h"
#include "ui/components/card_selection_group.h"
#include "ui/components/configuration_path_banner.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_tool_tip.h"
#include "ui/components/provider_card.h"
#include "ui/components/tab_order.h"
#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/wrapping_label.h"
#include "ui/settings/imap_test_worker.h"
#include "ui/settings/port_spin_box.h"
#include "ui/settings/secret_redaction.h"
#include "ui/settings/settings_widgets.h"
#include "ui/settings/smtp_test_worker.h"
#include "ui/settings/unstored_secrets.h"
#include "utils/logging.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

using namespace settings_widgets;

bool SettingsView::secretStored(CredentialType type) const {
    return m_stored[slot(type)];
}

QLineEdit* SettingsView::secretField(CredentialType type) const {
    switch (type) {
    case CredentialType::SENDGRID_API_KEY:
        return m_apiKey;
    case CredentialType::SMTP_PASSWORD:
        return m_smtpPassword;
    case CredentialType::IMAP_PASSWORD:
        return m_imapPassword;
    }
    // Reached only by a value that none of the cases names; it keeps the function from ending
    // without a return value.
    return m_apiKey;
}

QPushButton* SettingsView::removeButton(CredentialType type) const {
    switch (type) {
    case CredentialType::SENDGRID_API_KEY:
        return m_apiKeyRemove;
    case CredentialType::SMTP_PASSWORD:
        return m_smtpPasswordRemove;
    case CredentialType::IMAP_PASSWORD:
        return m_imapPasswordRemove;
    }
    return m_apiKeyRemove;
}

// Typed text wins over the stored secret, and the credential store is read only when the field is
// empty and the page knows of a stored value. Two spaces in the API key field trim to nothing and
// so select the stored key; in a password field they are returned as typed.
QString SettingsView::effectiveSecret(CredentialType type) const {
    QString typed = secretField(type)->text();
    if (type == CredentialType::SENDGRID_API_KEY)
        typed = typed.trimmed();
    if (!typed.isEmpty() || !m_stored[slot(type)])
        return typed;
    // A secret that cannot be retrieved comes back empty, so callers handle it like one that was
    // never entered.
    return m_credentials->retrieve(type).value_or(QString());
}

// Covers only what is typed in the fields, not stored secrets. The API key is trimmed as in
// effectiveSecret, so the entry equals the key a test would send.
QStringList SettingsView::knownSecrets() const {
    return {m_apiKey->text().trimmed(), m_smtpPassword->text(), m_imapPassword->text()};
}

// A null colour changes the text alone and leaves the label's earlier style in place.
void SettingsView::setStatus(QLabel* label, const QString& text, const char* colour) {
    label->setText(text);
    if (colour)
        set_themed_style_sheet(label, QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

void SettingsView::_test_sendgrid() {
    runSendGridTest(false);
}

void SettingsView::runSendGridTest(bool at_load) {
    if (m_sendgridThread) {
        m_sendgridTestStatus->setText(QStringLiteral("Test already in progress..."));
        return;
    }
    const QString key = effectiveSecret(CredentialType::SENDGRID_API_KEY);
    if (key.isEmpty()) {
        setStatus(m_sendgridTestStatus, QStringLiteral("Enter an API key first"), COLOUR_WARNING);
        return;
    }
    // The prefix counts towards the length: 'SG.' with 17 more characters makes 20 and is refused,
    // with 18 more it makes 21 and goes on to the test.
    if (!key.startsWith(QLatin1String(KEY_PREFIX)) || key.size() <= 20) {
        setStatus(m_sendgridTestStatus, keyPrefixMessage("API key should start with"), COLOUR_FAILURE);
        return;
    }
    startSendGridTest(key, at_load);
}

void SettingsView::startSendGridTest(const QString& key, bool at_load) {
    setStatus(m_sendgridTestStatus, QStringLiteral("Testing connection..."), COLOUR_WORKING);
    m_sendgridTest->setEnabled(false);
    auto* worker = new SendGridTestWorker(key);
    QThread* thread = startWorker(worker, &SendGridTestWorker::finished);
    // Copied now, because the member may move on while the test runs; the result handler compares
    // the two.
    const int generation = m_trackingGeneration;
    // Naming the page as context makes the handler run on the page's thread, where widgets may be
    // touched, and drops the connection when the page is destroyed.
    connect(worker, &SendGridTestWorker::finished, this,
            [this, generation, at_load](const SendGridTestWorker::Result& r) {
                _on_sendgrid_test_finished(r, generation, at_load);
            });
    connect(thread, &QThread::finished, this, [this] { m_sendgridThread = nullptr; });
    m_sendgridThread = thread;
    // Started only after the connections are made, so that even a test that ends at once is heard.
    thread->start();
}

// Passes the present generation, so the result always counts as current, and as a test the user
// asked for rather than one made at load.
void SettingsView::_on_sendgrid_test_finished(const SendGridTestWorker::Result& result) {
    _on_sendgrid_test_finished(result, m_trackingGeneration, false);
}

void SettingsView::_on_sendgrid_test_finished(const SendGridTestWorker::Result& result, int generation, bool at_load) {
    // Once the page is closed a late result changes nothing and no signal is emitted.
    if (m_closed)
        return;
    m_sendgridTest->setEnabled(true);
    m_sendgridThread = nullptr;
    // SMTP was chosen while the test ran: what it learnt must not come back through the rules.
    const bool current = generation == m_trackingGeneration;
    if (result.unexpected) {
        setStatus(m_sendgridTestStatus, QStringLiteral("Error: ") + result.message, COLOUR_FAILURE);
        // After an unexpected error nothing is known about the three services, so states from an
        // earlier test are dropped as well.
        m_subscriptionTracking = m_clickTracking = m_openTracking = TrackingState::UNDETERMINED;
    } else if (!result.connected) {
        // A failed connection keeps the tracking states already held and leaves the dependent
        // controls alone, but listeners still get the signal.
        setStatus(m_sendgridTestStatus, QStringLiteral("Connection failed: ") + result.message, COLOUR_FAILURE);
        emit sendgrid_test_finished();
        return;
    } else {
        QStringList on;
        QStringList unknown;
        const std::pair<const char*, TrackingState> states[] = {{"Subscription Tracking", result.subscription},
                                                                {"Click Tracking", result.click},
                                                                {"Open Tracking", result.open}};
        // Services that are neither on nor undetermined are left out of the text. With
        // subscription on, click undetermined and open off it reads "Connected | Enabled:
        // Subscription Tracking | Could not check: Click Tracking" after the tick. "No tracking
        // services enabled" needs both lists empty, so a failed check is never reported as off.
        for (const auto& [name, state] : states) {
            if (state == TrackingState::ON)
                on << QString::fromLatin1(name);
            else if (state == TrackingState::UNDETERMINED)
                unknown << QString::fromLatin1(name);
        }
        QString text = QStringLiteral("\u2713 Connected | ");
        if (!on.isEmpty())
            text += QStringLiteral("Enabled: ") + on.join(QStringLiteral(", "));
        else if (unknown.isEmpty())
            text += QStringLiteral("No tracking services enabled");
        if (!unknown.isEmpty())
            text += (on.isEmpty() ? QString() : QStringLiteral(" | ")) + QStringLiteral("Could not check: ") +
                    unknown.join(QStringLiteral(", "));
        setStatus(m_sendgridTestStatus, text, COLOUR_SUCCESS);
        logger()->info("SendGrid connection test: {}", text);
        // An outdated result still shows its text, but the states stay as they are.
        if (current) {
            m_subscriptionTracking = result.subscription;
            m_clickTracking = result.click;
            m_openTracking = result.open;
        }
    }
    if (current) {
        // The test at load belongs to the load: the selections it moves are no change of the user's.
        const bool suppressed = m_suppress;
        // Combined with the earlier value and put back afterwards, so a suppression already in
        // force when the result arrives is neither lifted here nor lost.
        m_suppress = suppressed || at_load;
        _update_unsubscribe_method_availability();
        _update_tracking_checkboxes_availability();
        m_suppress = suppressed;
    }
    emit sendgrid_test_finished();
}

// Returns the trimmed host, or nothing once the status label already tells the user why; the
// caller then just returns. The kind, such as "SMTP", is only put into the messages.
std::optional<QString> SettingsView::testHost(bool running, QLabel* status, QLineEdit* host_field, PortSpinBox* port,
                                              const char* kind) {
    if (running) {
        status->setText(QStringLiteral("Test already in progress..."));
        return std::nullopt;
    }
    const QString host = host_field->text().trimmed();
    if (host.isEmpty()) {
        setStatus(status, QStringLiteral("Enter %1 host first").arg(QLatin1String(kind)), COLOUR_WARNING);
        return std::nullopt;
    }
    // The host is already trimmed, so this catches blanks inside it, as in "mail example.org". The
    // port is judged by its text, which can be incomplete while it is being edited.
    if (hasBlank(host) || !port->hasAcceptableInput()) {
        setStatus(status, QStringLiteral("Enter a valid %1 host and port first").arg(QLatin1String(kind)),
                  COLOUR_WARNING);
        return std::nullopt;
    }
    return host;
}

void SettingsView::_test_smtp() {
    const std::optional<QString> host =
        testHost(!m_smtpThread.isNull(), m_smtpTestStatus, m_smtpHost, m_smtpPort, "SMTP");
    if (!host)
        return;
    const QString username = m_smtpUsername->text().trimmed();
    const QString password = effectiveSecret(CredentialType::SMTP_PASSWORD);
    // A user name needs a password, typed or stored. Without a user name no password is asked for,
    // since the server can be tested without a login.
    if (!username.isEmpty() && password.isEmpty()) {
        setStatus(m_smtpTestStatus, QStringLiteral("Enter the SMTP password first"), COLOUR_WARNING);
        return;
    }
    setStatus(m_smtpTestStatus, QStringLiteral("Testing connection..."), COLOUR_WORKING);
    m_smtpTest->setEnabled(false);
    // The form is read here, on the page's thread; the worker gets plain values and never touches
    // a widget.
    auto* worker = new SmtpTestWorker(*host, m_smtpPort->value(), username, password, m_smtpTls->isChecked());
    QThread* thread = startWorker(worker, &SmtpTestWorker::finished);
    connect(worker, &SmtpTestWorker::finished, this, &SettingsView::_on_smtp_test_finished);
    connect(thread, &QThread::finished, this, [this] { m_smtpThread = nullptr; });
    m_smtpThread = thread;
    thread->start();
}

void SettingsView::_on_smtp_test_finished(bool ok, const QString& message) {
    if (m_closed)
        return;
    m_smtpTest->setEnabled(true);
    m_smtpThread = nullptr;
    setStatus(m_smtpTestStatus, message, ok ? COLOUR_SUCCESS : COLOUR_FAILURE);
    // Emitted last, so listeners find the button enabled and the status already set.
    emit smtp_test_finished();
}

} // namespace vonnel
