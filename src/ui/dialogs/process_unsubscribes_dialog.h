#pragma once

#include "services/imap/imap_client.h"
#include "services/imap/unsubscribe_request_scanner.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class QTreeWidget;

namespace vonnel {

// Turns e-mailed unsubscribe requests into withdrawn consent: the user pastes addresses or whole mails,
// or scans an IMAP folder for request messages (read-only), extracts the distinct addresses, reviews them
// and processes them on a session of the dialog's own.
class ProcessUnsubscribesDialog : public HelpButtonMixin<ProcessUnsubscribesDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "process_unsubscribes";

    using ClientFactory = std::function<std::unique_ptr<ImapClient>(const QString& host, quint16 port, bool use_ssl)>;

    explicit ProcessUnsubscribesDialog(QWidget* parent = nullptr);

    // Tests hand in clients that trust their server's certificate or wait less; empty restores the default.
    static void set_client_factory_for_testing(ClientFactory factory);

    const QStringList& extracted_emails() const { return m_extractedEmails; }
    // The extracted addresses whose box in the review list is ticked: those that Process unsubscribes.
    QStringList ticked_emails() const;

private:
    void _setup_ui();
    void _connect_signals();
    void _on_input_changed();
    void _on_scan_inbox();
    void _on_extract();
    void _on_process();
    void setScanStatus(const QString& text, const QString& colour = QString());
    void setProcessEnabled(bool enabled);
    // The organisation's own addresses: sender (of the settings and of every campaign), Reply-To, the unsubscribe
    // mailbox and the scanned mailbox. A quoted reply carries them; they are never unsubscribed.
    QStringList ownAddresses() const;
    QString skippedText() const;
    // The addresses of the paste box as the review list shows them (the scan's account kept), own ones set aside;
    // emails receives them in order.
    QList<FoundAddress> reviewedAddresses(QStringList& emails);
    void fillReviewList(const QList<FoundAddress>& found);
    void updateReadyStatus();

    QStringList m_extractedEmails;
    QStringList m_scanSkipped;                // own addresses the scans found, kept out of the input
    QStringList m_skippedOwn;                 // those and the own addresses of the last extraction
    QHash<QString, FoundAddress> m_scanFound; // what the scans found, by address key: where each stood
    QList<FoundAddress> m_scanUnreadable;     // the scanned mails in which no address could be read
    QHash<QString, bool> m_choices;           // ticks the user set or cleared, by address key, until Process
    QPushButton* m_scanButton = nullptr;
    QLabel* m_scanStatus = nullptr;
    QPlainTextEdit* m_input = nullptr;
    QPushButton* m_extractButton = nullptr;
    QPushButton* m_processButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QTreeWidget* m_review = nullptr;
    QTextEdit* m_results = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace vonnel
