#pragma once

#include "services/imap/imap_client.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace vonnel {

struct UnsubscribeScanResult {
    enum class Outcome { SEARCH_FAILED, NO_MESSAGES, FOUND };
    Outcome outcome = Outcome::NO_MESSAGES;
    int message_count = 0; // messages the search found
    QStringList emails;    // distinct, lower-cased, in the order first seen
    QStringList skipped;   // the organisation's own addresses found (quoted replies carry them): never unsubscribed
};

// Finds the addresses of unsubscribe requests: in pasted text, in one raw message, or in the request
// messages of an IMAP folder (read-only: EXAMINE and BODY.PEEK, so nothing in the mailbox changes).
class UnsubscribeRequestScanner {
public:
    static QString subject() { return QStringLiteral("Unsubscribe Request"); }

    // The sender address check without anchors, so it finds addresses inside longer text.
    static const QRegularExpression& email_pattern();
    // Every match, left to right, without overlap, as written.
    static QStringList find_emails(const QString& text);
    // Lower-cased, repeats dropped, first occurrence's order kept.
    static QStringList unique_lowercase(const QStringList& emails);
    // Moves the organisation's own addresses (compared in any case) out of emails into skipped, in order.
    static void set_aside_own_addresses(QStringList& emails, QStringList& skipped, const QStringList& own);

    // Addresses in the raw From header, then in the text/plain parts of a multipart message (or the
    // body of a single-part message, whatever its type), transfer-decoded and read in their charset
    // with undecodable bytes dropped. Parts that cannot be read are passed over.
    static QStringList extract_from_message(const QByteArray& raw);

    // Connects, logs in, examines the folder ("INBOX" when empty), searches the request subject and
    // collects the addresses of every message that can be fetched, the own addresses set aside as skipped.
    // Always logs out or closes. Throws ImapProtocolError (refusals) and ImapConnectionError (network, TLS, time-out).
    static UnsubscribeScanResult scan(ImapClient& client, const QString& username, const QString& password,
                                      const QString& folder, const QStringList& own_addresses = {});
};

} // namespace vonnel
