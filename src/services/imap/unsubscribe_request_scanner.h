#pragma once

#include "services/imap/imap_client.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace vonnel {

// One address found in a request mail (or in pasted text), with where it stood. Only an address its mail's
// sender gave as his or her own (the From address, or the sender's own text) is ticked for unsubscribing; one
// found only in quoted or forwarded text, or given by a sender who forwards another person's mail, waits for
// the user's choice.
struct FoundAddress {
    enum class Source { SENDER, TEXT, QUOTED, PASTED };
    QString email; // as written
    Source source = Source::TEXT;
    bool forwarding = false; // the mail forwards another person's mail
    bool automatic = false;  // the mail declares itself automatic (an auto-reply, a report): no request at all
    // The mail it came from: the From header, the subject and the Date header as text (empty for pasted text).
    QString mail_from;
    QString mail_subject;
    QString mail_date;

    bool ticked() const { return source != Source::QUOTED && !forwarding && !automatic; }
    // For the review list: "Sender", "In the mail's text", "In quoted or forwarded text", "Typed or pasted",
    // with ", forwarding another person's mail" after the first two when it applies; "In an automatic reply: not
    // a request" for what an automatic mail gives outside its quotes.
    QString source_text() const;
};

struct UnsubscribeScanResult {
    enum class Outcome { SEARCH_FAILED, NO_MESSAGES, FOUND };
    Outcome outcome = Outcome::NO_MESSAGES;
    int message_count = 0;     // messages the search found
    QStringList emails;        // distinct, lower-cased, in the order first seen
    QStringList skipped;       // the organisation's own addresses found (quoted replies carry them): never unsubscribed
    QList<FoundAddress> found; // one per address of emails, in its order: the first ticked occurrence, if any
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
    // body of a single-part message, whatever its type; HTML read as its reader sees it), transfer-decoded and
    // read in their charset with undecodable bytes dropped. Parts that cannot be read are passed over.
    static QStringList extract_from_message(const QByteArray& raw);
    // The same addresses, in the same order, each with where it stood: what the mail quotes or forwards (by the
    // reply and forward shapes MailTextReader knows, and all of an attached message/rfc822) is quoted. A mail that
    // forwards a mail of another sender (by a forward line, an attached message or a forward subject) marks all of
    // its addresses as forwarding; a mail that declares itself automatic marks them automatic.
    static QList<FoundAddress> examine_message(const QByteArray& raw);
    // Pasted text, read by the same rules: each address as PASTED, or QUOTED where it stands quoted; a header
    // block that opens the text is the pasted mail's own (its To and Cc lines asked nothing). A whole mail pasted
    // with its header fields is read as examine_message reads it.
    static QList<FoundAddress> examine_text(const QString& text);
    // One entry per address (lower-cased), in first-seen order; the first ticked occurrence wins, else the first.
    static QList<FoundAddress> unique_found(const QList<FoundAddress>& found);

    // Connects, logs in, examines the folder ("INBOX" when empty), searches the request subject and
    // collects the addresses of every message that can be fetched, the own addresses set aside as skipped.
    // Always logs out or closes. Throws ImapProtocolError (refusals) and ImapConnectionError (network, TLS, time-out).
    static UnsubscribeScanResult scan(ImapClient& client, const QString& username, const QString& password,
                                      const QString& folder, const QStringList& own_addresses = {});
};

} // namespace vonnel
