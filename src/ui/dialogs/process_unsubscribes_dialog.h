#pragma once

#include "services/imap/imap_client.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

namespace vonnel {

// Turns e-mailed unsubscribe requests into withdrawn consent: the user pastes addresses or whole mails,
// or scans an IMAP folder for request messages (read-only), extracts the distinct addresses, reviews them
// and processes them on a session of the dialog's own.
class ProcessUnsubscribesDialog : public HelpButtonMixin<ProcessUnsubscribesDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "subscriber_list";

    using ClientFactory = std::function<std::unique_ptr<ImapClient>(const QString& host, quint16 port, bool use_ssl)>;

    explicit ProcessUnsubscribesDialog(QWidget* parent = nullptr);

    // Tests hand in clients that trust their server's certificate or wait less; empty restores the default.
    static void set_client_factory_for_testing(ClientFactory factory);

    const QStringList& extracted_emails() const { return m_extractedEmails; }

private:
    void _setup_ui();
    void _connect_signals();
    void _on_input_changed();
    void _on_scan_inbox();
    void _on_extract();
    void _on_process();
    void setScanStatus(const QString& text, const QString& colour = QString());
    // The organisation's own addresses: sender (of the settings and of every campaign), Reply-To, the unsubscribe
    // mailbox and the scanned mailbox. A quoted reply carries them; they are never unsubscribed.
    QStringList ownAddresses() const;
    QString skippedText() const;

    QStringList m_extractedEmails;
    QStringList m_scanSkipped; // own addresses the scans found, kept out of the input
    QStringList m_skippedOwn;  // those and the own addresses of the last extraction
    QPushButton* m_scanButton = nullptr;
    QLabel* m_scanStatus = nullptr;
    QPlainTextEdit* m_input = nullptr;
    QPushButton* m_extractButton = nullptr;
    QPushButton* m_processButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QTextEdit* m_results = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace vonnel
