#pragma once

#include "services/imap/imap_client.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vonnel {

// One address found in a request mail (or in pasted text), with where it stood. Only the author of a plain request
// is ticked: the sender of a mail that is plainly their own request (its subject the request's own, alone or after
// a reply prefix; carrying no other mail; passed on by no list; marked automatic or a notice by nothing), or the
// author of the innermost carried mail that is the request; and addresses the user typed or pasted as a list.
// Where the program cannot tell, nobody is ticked and the row says why, so that the user decides.
struct FoundAddress {
    enum class Source {
        SENDER,           // the From address of a plain request: its author
        FORWARDED_SENDER, // the author of a carried mail that is the request
        FORWARDER,        // the sender of a mail that carries another person's mail
        PASSED_ON,        // a carried mail that carries the request further in: its sender passed it on
        CARRIED_SENDER,   // the author of a carried mail that is not the request: the user decides
        NOT_PLAIN,        // the sender of a mail that is not plainly a request (its subject says something else)
        LIST,             // the mailing list that passed the mail on (its rewritten From)
        LIST_MEMBER,      // the member whose mail a list passed on
        REPLY_TO,         // the author's Reply-To, where it differs from the From address
        SENDER_NAME,      // inside the display name of a From field, not its address
        TEXT,             // in the mail's own text
        QUOTED,           // in quoted or forwarded text
        PASTED,           // typed or pasted as a list of addresses: the user's own choice
        PASTED_TEXT,      // in other pasted text
        NO_ADDRESS,       // a mail in which no address could be read: the row says so, nothing to tick
    };
    QString email; // as written (lower-cased once unique); empty for NO_ADDRESS
    Source source = Source::TEXT;
    bool automatic = false; // the mail is an automatic reply or a notice: no request at all
    QString note;           // what else the row must say ("charset “x” not known: read as windows-1252")
    // The mail it came from: the From header, the subject and the Date header as text (empty for pasted text).
    QString mail_from;
    QString mail_subject;
    QString mail_date;

    bool ticked() const {
        return source == Source::PASTED ||
               (!automatic && (source == Source::SENDER || source == Source::FORWARDED_SENDER));
    }
    // For the review list: what the address is and, where nothing is ticked, why and what to do.
    QString source_text() const;
    // The form addresses are compared in (letter case, IDN form and needless quotes aside).
    QString key() const;
};

struct UnsubscribeScanResult {
    enum class Outcome { SEARCH_FAILED, NO_MESSAGES, FOUND };
    Outcome outcome = Outcome::NO_MESSAGES;
    int message_count = 0;     // messages the search found
    int folder_count = -1;     // messages in the folder (-1: the server did not say)
    QStringList emails;        // distinct, lower-cased, in the order first seen
    QStringList skipped;       // the organisation's own addresses found (quoted replies carry them): never unsubscribed
    QList<FoundAddress> found; // one per address of emails, in its order, then the mails with no address read
    QStringList unread;        // the messages that could not be fetched or read, each named ("UID 12")
};

// Finds the addresses of unsubscribe requests: in pasted text, in one raw message, or in the request
// messages of an IMAP folder (read-only: EXAMINE and BODY.PEEK, so nothing in the mailbox changes).
class UnsubscribeRequestScanner {
public:
    static QString subject() { return QStringLiteral("Unsubscribe Request"); }

    // Addresses inside longer text (MailAddress::find): every match, left to right, without overlap, as written.
    static QStringList find_emails(const QString& text);
    // Moves the organisation's own addresses (compared by key) out of emails into skipped, in order.
    static void set_aside_own_addresses(QStringList& emails, QStringList& skipped, const QStringList& own);

    // Every address of the From, Reply-To and X-Original-From fields (parsed), those inside their display names,
    // then those of every text part (plain or HTML, as its reader sees it: hidden text left out) wherever it stands
    // in the MIME tree, attached messages included, each with where it stood and whether it is ticked (see
    // FoundAddress). own: the organisation's addresses; a quoted mail of theirs is no other person's request. A mail
    // in which no address can be read gives one NO_ADDRESS row; one that cannot be parsed gives none.
    static QList<FoundAddress> examine_message(const QByteArray& raw, const QStringList& own = {});
    // Pasted text: a list of addresses (display names allowed; one a line, or separated by commas, semicolons or
    // tabs; a heading line left aside) is the user's own, PASTED; the addresses of any other text are PASTED_TEXT,
    // or QUOTED where they stand quoted. A whole mail pasted with its header fields is read as examine_message
    // reads it.
    static QList<FoundAddress> examine_text(const QString& text, const QStringList& own = {});
    // One entry per address (by key, shown lower-cased), in first-seen order; the first ticked occurrence wins,
    // else the first. NO_ADDRESS rows are each kept.
    static QList<FoundAddress> unique_found(const QList<FoundAddress>& found);

    // Connects, logs in, examines the folder ("INBOX" when empty), searches the request subject and
    // collects the addresses of every message that can be fetched, the own addresses set aside as skipped. The
    // result counts the folder's messages, so that those the search passed over can be named.
    // Always logs out or closes. Throws ImapProtocolError (refusals) and ImapConnectionError (network, TLS, time-out).
    static UnsubscribeScanResult scan(ImapClient& client, const QString& username, const QString& password,
                                      const QString& folder, const QStringList& own_addresses = {});
};

} // namespace vonnel
