/*
 * Keeps the inbox-scanning controls in step with the user's choices and tests an IMAP login
 * without blocking the window. The scanning box and the credential cards decide which IMAP rows
 * show, and both handlers redraw the configuration path. A test copies its values out of the
 * fields, runs them in a worker on its own thread and reports through a slot. m_imapThread and
 * m_imapWorker mark a test in progress until the thread ends or the page stops it.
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

void SettingsView::_on_inbox_scanning_changed() {
    const bool on = m_inboxScanning->isChecked();
    // Hiding leaves the fields' contents alone, so entries reappear when scanning is switched on
    // again.
    m_imapCredCards->setVisible(on);
    m_imapGroup->setVisible(on);
    _update_config_path();
}

// An empty id means "ask the cards". If no card is selected either, the source counts as separate
// credentials and the IMAP rows show.
void SettingsView::_on_imap_cred_source_changed(const QString& source_id) {
    const QString source = source_id.isEmpty() ? m_imapCredCards->get_selected().value_or(QString()) : source_id;
    m_useSmtpCredentials = source == QLatin1String("smtp_creds");
    m_imapCredentialRows->setVisible(!m_useSmtpCredentials);
    _update_config_path();
}

void SettingsView::_test_imap() {
    // No host means no test: testHost has already been given the status label, the fields and
    // whether a thread still exists.
    const std::optional<QString> host =
        testHost(!m_imapThread.isNull(), m_imapTestStatus, m_imapHost, m_imapPort, "IMAP");
    if (!host)
        return;
    QString username;
    QString password;
    if (m_useSmtpCredentials) {
        // A typed username wins over the saved one. The separate IMAP branch has no such fallback
        // and needs the field filled.
        username = m_smtpUsername->text().trimmed();
        if (username.isEmpty())
            username = m_settings->get_value(SettingsManager::KEY_SMTP_USERNAME, QString()).toString().trimmed();
        password = effectiveSecret(CredentialType::SMTP_PASSWORD);
        if (username.isEmpty() || password.isEmpty()) {
            setStatus(m_imapTestStatus, QStringLiteral("Configure SMTP credentials first"), COLOUR_WARNING);
            return;
        }
    } else {
        username = m_imapUsername->text().trimmed();
        password = effectiveSecret(CredentialType::IMAP_PASSWORD);
        if (username.isEmpty() || password.isEmpty()) {
            setStatus(m_imapTestStatus, QStringLiteral("Enter IMAP username and password"), COLOUR_WARNING);
            return;
        }
    }
    QString folder = m_imapFolder->text().trimmed();
    if (folder.isEmpty())
        folder = QStringLiteral("INBOX");
    setStatus(m_imapTestStatus, QStringLiteral("Testing..."), COLOUR_WORKING);
    m_imapTest->setEnabled(false);
    // The worker receives plain values because widgets may be read only on the GUI thread.
    auto* worker = new ImapTestWorker(*host, m_imapPort->value(), username, password, m_imapSsl->isChecked(), folder);
    QThread* thread = startWorker(worker, &ImapTestWorker::finished);
    // Connected before start(), so even an immediate result reaches the page.
    connect(worker, &ImapTestWorker::finished, this, &SettingsView::_on_imap_test_finished);
    connect(thread, &QThread::finished, this, &SettingsView::_on_imap_thread_finished);
    m_imapThread = thread;
    m_imapWorker = worker;
    thread->start();
}

void SettingsView::_on_imap_test_finished(bool ok, const QString& message) {
    m_imapTest->setEnabled(true);
    // A failure whose message contains "not found", in any case, is shown as a warning; other
    // failures get the failure colour.
    const char* colour = ok                                                                  ? COLOUR_SUCCESS
                         : message.contains(QLatin1String("not found"), Qt::CaseInsensitive) ? COLOUR_WARNING
                                                                                             : COLOUR_FAILURE;
    setStatus(m_imapTestStatus, message, colour);
    emit imap_test_finished();
}

// Cleared when the thread ends, not when the result arrives, so a thread still winding down counts
// as a running test.
void SettingsView::_on_imap_thread_finished() {
    m_imapThread = nullptr;
    m_imapWorker = nullptr;
}

void SettingsView::_stop_imap_test_thread() {
    QThread* thread = m_imapThread;
    if (!thread)
        return;
    // From here the page hears nothing from this test; the thread and its worker delete themselves.
    disconnect(thread, nullptr, this, nullptr);
    if (m_imapWorker)
        disconnect(m_imapWorker, nullptr, this, nullptr);
    if (thread->isRunning()) {
        // quit() only ends the event loop, so a worker busy in a call delays it; the wait is
        // capped at two seconds to keep closing quick.
        thread->quit();
        if (!thread->wait(2000))
            logger()->warn("IMAP connection test still running at close; it ends on its own");
    }
    // The disconnected slots will not run for this test, so their clean-up is done here.
    m_imapThread = nullptr;
    m_imapWorker = nullptr;
    m_imapTest->setEnabled(true);
}

} // namespace vonnel
