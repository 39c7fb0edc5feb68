#pragma once

#include "services/imap/imap_client.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace vonnel {

// One address found in a request mail (or in pasted text), with where it stood. Only the author of the request is
// ticked for unsubscribing: the From address, as the MIME parser reads it, of the message that carries the request
// (the mail itself, or the mail it forwards when that one is the request), and addresses the user typed one per
// line in the paste box. Every other address waits unticked for the user's choice, whatever words or marks stand
// around it: no list of languages decides whose consent is taken.
struct FoundAddress {
    enum class Source {
        SENDER,           // the From address of the mail: its author
        FORWARDED_SENDER, // the From address of the forwarded mail that is the request: its author
        FORWARDER,        // the From address of a mail forwarding another person's request
        REPLY_TO,         // the author's Reply-To, where it differs from the From address
        SENDER_NAME,      // inside the display name of a From field, not its address
        TEXT,             // in the mail's own text
        QUOTED,           // in quoted or forwarded text
        PASTED,           // typed or pasted as a list of addresses alone: the user's own choice
        PASTED_TEXT,      // in other pasted text
    };
    QString email; // as written
    Source source = Source::TEXT;
    bool automatic = false; // the mail declares itself automatic (an auto-reply, a report): no request at all
    // The mail it came from: the From header, the subject and the Date header as text (empty for pasted text).
    QString mail_from;
    QString mail_subject;
    QString mail_date;

    bool ticked() const {
        return source == Source::PASTED ||
               (!automatic && (source == Source::SENDER || source == Source::FORWARDED_SENDER));
    }
    // For the review list: "Sender", "Sender of the forwarded request", "Sender, forwarding another person's mail",
    // "Reply-To of the sender", "In the sender's name", "In the mail's text", "In quoted or forwarded text",
    // "Typed or pasted", "In pasted text"; "In an automatic reply: not a request" for what an automatic mail gives
    // outside its quotes.
    QString source_text() const;
};

struct UnsubscribeScanResult {
    enum class Outcome { SEARCH_FAILED, NO_MESSAGES, FOUND };
    Outcome outcome = Outcome::NO_MESSAGES;
    int message_count = 0;     // messages the search found
    int folder_count = -1;     // messages in the folder (-1: the server did not say)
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

    // The addresses of the From and Reply-To fields (parsed), those inside their display names, then those of every
    // text part (plain or HTML, read as its reader sees it) wherever it stands in the MIME tree, nested messages
    // included; transfer-decoded and read in their charset with undecodable bytes dropped. Parts that cannot be
    // read are passed over.
    static QStringList extract_from_message(const QByteArray& raw);
    // The same addresses, in the same order, each with where it stood (the reply and forward shapes MailTextReader
    // knows, and all of an attached message/rfc822, are quoted). The request's author is the mail's From address,
    // or the forwarded mail's when the mail forwards the request (its subject says it forwards, or the forwarded
    // mail's subject is the request's); a mail that declares itself automatic marks every address automatic.
    static QList<FoundAddress> examine_message(const QByteArray& raw);
    // Pasted text: a list, each line of it addresses alone (with separators), is the user's own, PASTED; the
    // addresses of any other text are PASTED_TEXT, or QUOTED where they stand quoted. A whole mail pasted with its
    // header fields is read as examine_message reads it.
    static QList<FoundAddress> examine_text(const QString& text);
    // One entry per address (lower-cased), in first-seen order; the first ticked occurrence wins, else the first.
    static QList<FoundAddress> unique_found(const QList<FoundAddress>& found);

    // Connects, logs in, examines the folder ("INBOX" when empty), searches the request subject and
    // collects the addresses of every message that can be fetched, the own addresses set aside as skipped. The
    // result counts the folder's messages, so that those the search passed over can be named.
    // Always logs out or closes. Throws ImapProtocolError (refusals) and ImapConnectionError (network, TLS, time-out).
    static UnsubscribeScanResult scan(ImapClient& client, const QString& username, const QString& password,
                                      const QString& folder, const QStringList& own_addresses = {});
};

} // namespace vonnel
