#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace vonnel {

// One line of a mail's readable text, and whether the mail's structure (an HTML quoting element) puts it in
// quoted text already.
struct MailLine {
    QString text;
    bool quoted = false;
};

// The header block of a quoted or forwarded mail as its text shows it: the values of its From and Subject
// lines (empty when the block has none, or when its words are not known and no value is the request's subject),
// whether a forward marker (or an attachment) introduced it, and whether it stands inside a reply's quote (after
// an attribution or ">" lines), where it is what the writer replied to, not a mail carried on.
struct QuotedHeader {
    QString from;
    QString subject;
    bool forwarded = false;
    bool inReply = false;
};

// What a mail's text says: its addresses, each with whether it stands in quoted or forwarded text, and the
// quoted or forwarded mails it carries.
struct MailTextReading {
    QList<QPair<QString, bool>> addresses; // as written, quoted
    bool forwards = false;        // a forward marker ("Forwarded message", "Begin forwarded message:" ...), or a
                                  // separator line in words not known, outside a reply's quote
    bool originalMarker = false;  // an "Original Message" separator outside a reply's quote
    bool automaticText = false;   // the mail's own text says it is an automatic reply or a notice
    QList<QuotedHeader> quotedHeaders; // the header blocks of the quoted or forwarded mails, in order
    QStringList unknownCharsets;  // declared charsets not known here: read as the nearest known one
};

// Tells a mail's own text from what it quotes or forwards, the way the common mail programs write replies and
// forwards: ">" lines, attribution lines ("On ... wrote:", "Am ... schrieb ...:", "Le ... a écrit :" ...),
// separator lines ("-----Original Message-----", "-------- Weitergeleitete Nachricht --------" ...), Outlook's
// header blocks ("From:/Sent:/To:/Subject:" and their translations) and, in HTML, the quoting elements
// (blockquote, Gmail's, Yahoo's, Thunderbird's, Outlook's reply header and its reply/forward split). Once a
// reply or forward begins, the rest of the text is quoted. English, German, French, Spanish, Italian, Dutch and
// Portuguese are known. What it reads only says where an address stood: no consent hangs on it, since mails come
// in more languages and shapes than any reader knows.
class MailTextReader {
public:
    // Plain text as lines, none quoted by structure.
    static QList<MailLine> text_lines(const QString& text);
    // HTML as the lines a reader sees (block elements and <br> break lines, entities decoded, scripts and styles
    // left out), each marked quoted where a quoting element holds it.
    static QList<MailLine> html_lines(const QString& html);

    // Reads the lines into out. allQuoted: the whole text is quoted (an attached message). ownHeaderFirst: a
    // header block at the very top is the text's own mail (pasted as a mail program shows it), not a quote.
    static void read(const QList<MailLine>& lines, bool allQuoted, bool ownHeaderFirst, MailTextReading& out);

    // Whether a subject says the mail forwards another ("Fwd:", "FW:", "WG:", "TR:", "RV:", "I:", "Doorst:",
    // "ENC:" ... after any reply prefixes).
    static bool is_forward_subject(const QString& subject);
    // Whether a subject is an auto-responder's ("Automatic reply:", "Out of Office:", "Abwesenheitsnotiz:" ...).
    static bool is_automatic_reply_subject(const QString& subject);
    // Whether a subject is the request's own, letter case and spacing aside, alone or after reply prefixes
    // ("Re:", "AW:", "SV:", "回复:" ...). Any other prefix ("Read:", "Fwd:", "[Friends]", "自动回复:") makes it not.
    static bool is_request_subject(const QString& subject, const QString& request);
    // Whether a subject begins with a reply prefix.
    static bool is_reply_subject(const QString& subject);
    // Whether a line of a mail's own text says the mail is an automatic reply or a notice (out of office, a
    // challenge to prove one is human, a delivery failure), in the languages known here.
    static bool is_automatic_text(const QString& line);
};

} // namespace vonnel
