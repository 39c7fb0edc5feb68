#include "services/imap/mail_text_reader.h"

#include "services/imap/unsubscribe_request_scanner.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace vonnel {

namespace {

using RE = QRegularExpression;
constexpr auto CI = QRegularExpression::CaseInsensitiveOption;

// No-break and narrow no-break spaces (French writes one before a colon) read as blanks.
QString normalised(const QString& line) {
    QString out = line;
    out.replace(QChar(0x00a0), QLatin1Char(' ')).replace(QChar(0x202f), QLatin1Char(' '));
    out.remove(QLatin1Char('\r'));
    return out.trimmed();
}

// Separator lines name the original or the forwarded mail; stripped of dashes, underscores, stars and a final
// colon, the line is one of these phrases.
const QSet<QString>& originalPhrases() {
    static const QSet<QString> phrases{
        QStringLiteral("original message"),     QStringLiteral("original-nachricht"),
        QStringLiteral("originalnachricht"),    QString::fromUtf8("urspr\u00fcngliche nachricht"),
        QString::fromUtf8("message d'origine"), QString::fromUtf8("message d\u2019origine"),
        QStringLiteral("message original"),     QStringLiteral("mensaje original"),
        QStringLiteral("messaggio originale"),  QStringLiteral("oorspronkelijk bericht"),
        QStringLiteral("origineel bericht"),    QStringLiteral("mensagem original"),
        QStringLiteral("reply message"),        QStringLiteral("antwortnachricht"),
    };
    return phrases;
}

const QSet<QString>& forwardPhrases() {
    static const QSet<QString> phrases{
        QStringLiteral("forwarded message"),
        QStringLiteral("forwarded e-mail"),
        QStringLiteral("forwarded email"),
        QStringLiteral("begin forwarded message"),
        QStringLiteral("weitergeleitete nachricht"),
        QStringLiteral("weitergeleitete e-mail"),
        QStringLiteral("anfang der weitergeleiteten nachricht"),
        QStringLiteral("anfang der weitergeleiteten e-mail"),
        QString::fromUtf8("message transf\u00e9r\u00e9"),
        QString::fromUtf8("message r\u00e9exp\u00e9di\u00e9"),
        QString::fromUtf8("d\u00e9but du message transf\u00e9r\u00e9"),
        QString::fromUtf8("d\u00e9but du message r\u00e9exp\u00e9di\u00e9"),
        QStringLiteral("mensaje reenviado"),
        QStringLiteral("inicio del mensaje reenviado"),
        QStringLiteral("comienzo del mensaje reenviado"),
        QStringLiteral("messaggio inoltrato"),
        QStringLiteral("inizio messaggio inoltrato"),
        QStringLiteral("doorgestuurd bericht"),
        QStringLiteral("begin doorgestuurd bericht"),
        QStringLiteral("doorgestuurd e-mailbericht"),
        QStringLiteral("mensagem encaminhada"),
        QStringLiteral("mensagem reencaminhada"),
        QString::fromUtf8("in\u00edcio da mensagem encaminhada"),
        QString::fromUtf8("in\u00edcio da mensagem reencaminhada"),
    };
    return phrases;
}

// UNKNOWN: a line shaped as a separator ("-----원본 메시지-----", "---------- Přeposlaná zpráva ----------") in
// words not known here: a mail is carried on, whether forwarded or quoted cannot be told.
enum class Marker { NONE, ORIGINAL, FORWARD, UNKNOWN };

Marker separatorMarker(const QString& line) {
    if (line.size() > 80)
        return Marker::NONE;
    static const RE edges(QStringLiteral("^[-_=*~\\s]+|[-_=*~:\\s]+$"));
    QString phrase = line;
    phrase.remove(edges);
    phrase = phrase.toLower().simplified();
    if (forwardPhrases().contains(phrase))
        return Marker::FORWARD;
    if (originalPhrases().contains(phrase))
        return Marker::ORIGINAL;
    // Runs of at least two rule characters on both sides of a short phrase with no address in it.
    static const RE shape(QStringLiteral("^[-_=*~]{2,}\\s*[^-_=*~@\\s][^@]{0,58}?\\s*[-_=*~]{2,}\\s*:?$"));
    if (!phrase.isEmpty() && shape.match(line).hasMatch())
        return Marker::UNKNOWN;
    return Marker::NONE;
}

// The header words of a quoted mail's header block, as Outlook, Apple Mail and the webmails write them.
// Beyond the Western European ones: Polish, Czech, Swedish, Danish, Finnish, Hungarian, Turkish, Greek, Russian,
// Vietnamese, Korean, Japanese, Chinese, Arabic and Hebrew. A block in other words is still found by its shape.
const QString& fromWords() {
    static const QString words = QString::fromUtf8(
        "from|von|de|da|van|fr\u00e5n|fra|od|absender|mittente|remitente|exp\u00e9diteur|afzender|remetente|"
        "l\u00e4hett\u00e4j\u00e4|felad\u00f3|kimden|\u03b1\u03c0\u03cc|\u043e\u0442|t\u1eeb|"
        "\ubcf4\ub0b8 \uc0ac\ub78c|\u5dee\u51fa\u4eba|\u53d1\u4ef6\u4eba|\u5bc4\u4ef6\u8005|\u0645\u0646|\u05de\u05d0\u05ea");
    return words;
}
const QString& dateWords() {
    static const QString words = QString::fromUtf8(
        "sent|date|gesendet|datum|envoy\u00e9|enviado el|enviado em|enviada em|enviado|enviada|fecha|inviato|data|"
        "verzonden|verstuurd|wys\u0142ano|odesl\u00e1no|skickat|sendt|l\u00e4hetetty|elk\u00fcldve|tarih|"
        "g\u00f6nderildi|g\u00f6nderme tarihi|\u03c3\u03c4\u03ac\u03bb\u03b8\u03b7\u03ba\u03b5|"
        "\u03b7\u03bc\u03b5\u03c1\u03bf\u03bc\u03b7\u03bd\u03af\u03b1|\u043e\u0442\u043f\u0440\u0430\u0432\u043b\u0435\u043d\u043e|"
        "\u0434\u0430\u0442\u0430|\u0111\u00e3 g\u1eedi|ng\u00e0y|\ubcf4\ub0b8 \ub0a0\uc9dc|\u9001\u4fe1\u65e5\u6642|\u65e5\u4ed8|"
        "\u53d1\u9001\u65f6\u95f4|\u65e5\u671f|\u5bc4\u4ef6\u65e5\u671f|\u0623\u0631\u0633\u0644|\u0627\u0644\u062a\u0627\u0631\u064a\u062e|"
        "\u05e0\u05e9\u05dc\u05d7|\u05ea\u05d0\u05e8\u05d9\u05da");
    return words;
}
const QString& toWords() {
    static const QString words = QString::fromUtf8(
        "to|an|\u00e0|a|para|aan|cc|do|till|til|komu|c\u00edmzett|vastaanottaja|kime|\u03c0\u03c1\u03bf\u03c2|"
        "\u043a\u043e\u043c\u0443|\u0111\u1ebfn|\ubc1b\ub294 \uc0ac\ub78c|\u5b9b\u5148|\u6536\u4ef6\u4eba|\u0625\u0644\u0649|\u05d0\u05dc");
    return words;
}
const QString& subjectWords() {
    static const QString words = QString::fromUtf8(
        "subject|betreff|objet|sujet|asunto|oggetto|onderwerp|assunto|temat|p\u0159edm\u011bt|\u00e4mne|emne|aihe|"
        "t\u00e1rgy|konu|\u03b8\u03ad\u03bc\u03b1|\u0442\u0435\u043c\u0430|ch\u1ee7 \u0111\u1ec1|\uc81c\ubaa9|\u4ef6\u540d|"
        "\u4e3b\u9898|\u4e3b\u65e8|\u0627\u0644\u0645\u0648\u0636\u0648\u0639|\u05e0\u05d5\u05e9\u05d0");
    return words;
}

RE headerLine(const QString& words) {
    // "From:", "De :", "*From:*", "**Von:**", "差出人：".
    return RE(QStringLiteral("^\\**\\s*(?:%1)\\s?\\**\\s?[:\uff1a]\\**(?:\\s|$)").arg(words), CI);
}

// A line shaped as a header field in any language: a short label of at most four words (no address, no digit
// first), a colon, its value. The value is returned; nullopt for any other line.
std::optional<QString> labelledValue(const QString& line) {
    static const RE field(QStringLiteral("^\\**\\s*([^\\s\\d:\uff1a@<>*\"'(][^:\uff1a@<>\"]{0,39}?)\\s?\\**\\s?[:\uff1a]\\**(?:\\s+|$)(.*)$"));
    const auto m = field.match(line);
    if (!m.hasMatch() || m.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts).size() > 4 ||
        m.captured(1).contains(QLatin1String("http"), Qt::CaseInsensitive))
        return std::nullopt;
    return m.captured(2).trimmed();
}

bool isFromLine(const QString& line) {
    static const RE re = headerLine(fromWords());
    return re.match(line).hasMatch();
}

// A From line that carries the rest of the header on the same line (a header block flattened to one line).
bool isOneLineHeader(const QString& line) {
    static const RE rest(QStringLiteral("\\s\\**(?:%1)\\s?\\**\\s?:\\**\\s.*\\s\\**(?:%2|%3)\\s?\\**\\s?:")
                             .arg(dateWords(), toWords(), subjectWords()),
                         CI);
    return isFromLine(line) && rest.match(line).hasMatch();
}

// A From line followed, within the next few lines, by a date line and a To or Subject line.
bool startsHeaderBlock(const QList<MailLine>& lines, qsizetype i) {
    static const RE date = headerLine(dateWords());
    static const RE toOrSubject = headerLine(toWords() + QLatin1Char('|') + subjectWords());
    const QString first = normalised(lines[i].text);
    if (!isFromLine(first))
        return false;
    if (isOneLineHeader(first))
        return true;
    bool sawDate = false, sawOther = false;
    for (qsizetype j = i + 1; j < lines.size() && j <= i + 6; ++j) {
        const QString line = normalised(lines[j].text);
        if (line.isEmpty())
            break;
        sawDate = sawDate || date.match(line).hasMatch();
        sawOther = sawOther || toOrSubject.match(line).hasMatch();
    }
    return sawDate && sawOther;
}

bool isRequestSubjectValue(const QString& value) {
    // The request's subject after any prefixes: "Unsubscribe Request", "FW: Unsubscribe Request", "Re: ...".
    static const RE re(QStringLiteral("^(?:[^:\uff1a\\s]{1,12}\\s?[:\uff1a]\\s*)*%1$")
                           .arg(RE::escape(UnsubscribeRequestScanner::subject())),
                       CI);
    return re.match(value.simplified()).hasMatch();
}

// A date or a time in a value: a four-digit year or "10:02".
bool holdsDateOrTime(const QString& value) {
    static const RE re(QStringLiteral("\\b(?:1[89]|2[01])\\d\\d\\b|\\d{1,2}[:.]\\d\\d\\b|\\d{4}\u5e74"));
    return re.match(value).hasMatch();
}

// A block of at least three header-shaped lines in words not known here, beginning at i (after an empty line, a
// rule or the text's start), one naming an address and one a date or the request's subject: a carried mail's
// header, as Outlook writes it in every language. 0, or the number of its lines.
int shapedHeaderBlockLength(const QList<MailLine>& lines, qsizetype i) {
    if (i > 0) {
        const QString before = normalised(lines[i - 1].text);
        static const RE rule(QStringLiteral("^[-_=*~]{3,}$"));
        if (!before.isEmpty() && !rule.match(before).hasMatch() && separatorMarker(before) == Marker::NONE)
            return 0;
    }
    int count = 0;
    bool address = false, dated = false;
    for (qsizetype j = i; j < lines.size() && j < i + 12; ++j) {
        const auto value = labelledValue(normalised(lines[j].text));
        if (!value)
            break;
        ++count;
        address = address || !UnsubscribeRequestScanner::find_emails(*value).isEmpty();
        dated = dated || holdsDateOrTime(*value) || isRequestSubjectValue(*value);
    }
    return count >= 3 && address && dated ? count : 0;
}

// The header of the block beginning at i: the From line's value (a block on one line keeps only the From value, its
// recipients follow on the same line), else the first value naming an address that no recipient word labels; the
// Subject line's value, else a value that is the request's subject. Lines before i up to an empty one belong to the
// block too (Thunderbird writes Subject and Date above From).
QuotedHeader blockHeaderAt(const QList<MailLine>& lines, qsizetype i) {
    static const RE from = headerLine(fromWords());
    static const RE subject = headerLine(subjectWords());
    static const RE recipient = headerLine(toWords());
    static const RE nextField(
        QStringLiteral("\\s\\**(?:%1|%2|%3)\\s?\\**\\s?[:\uff1a]").arg(dateWords(), toWords(), subjectWords()), CI);
    QuotedHeader header;
    QString firstAddressed;
    QString requestValue;
    qsizetype first = i;
    while (first > 0 && first > i - 8 && !normalised(lines[first - 1].text).isEmpty() &&
           labelledValue(normalised(lines[first - 1].text)))
        --first;
    for (qsizetype j = first; j < lines.size() && j <= i + 10; ++j) {
        const QString line = normalised(lines[j].text);
        if (line.isEmpty())
            break;
        if (const auto m = from.match(line); m.hasMatch() && header.from.isEmpty()) {
            header.from = line.mid(m.capturedEnd(0)).trimmed();
            if (const auto cut = nextField.match(header.from); cut.hasMatch())
                header.from = header.from.left(cut.capturedStart(0)).trimmed();
        } else if (const auto m = subject.match(line); m.hasMatch() && header.subject.isEmpty()) {
            header.subject = line.mid(m.capturedEnd(0)).trimmed();
        }
        if (const auto value = labelledValue(line)) {
            if (firstAddressed.isEmpty() && !recipient.match(line).hasMatch() &&
                !UnsubscribeRequestScanner::find_emails(*value).isEmpty())
                firstAddressed = *value;
            if (requestValue.isEmpty() && isRequestSubjectValue(*value))
                requestValue = *value;
        }
    }
    if (header.from.isEmpty())
        header.from = firstAddressed;
    if (header.subject.isEmpty())
        header.subject = requestValue;
    return header;
}

// "On ... wrote:" and its translations, on one line or wrapped over up to three.
bool endsAttribution(const QString& text, bool opened) {
    static const RE verb(
        QStringLiteral(
            "(?:\\bwrote|\\ba \u00e9crit|\\ba ecrit|\\bescribi\u00f3|\\bescribio|\\bha scritto|\\bescreveu|\\bschrieb|"
            "\\bschreef|\\bgeschreven|\\bhet volgende geschreven)\\s?:$"),
        CI);
    // German and Dutch put the writer after the verb: "Am 3. Juni 2024 um 10:00 schrieb Anna Muster:".
    static const RE verbFirst(QStringLiteral("\\b(?:schrieb|schreef)\\s[^:]*:$"), CI);
    if (verb.match(text).hasMatch())
        return opened || text.contains(QLatin1Char('@')) || text.contains(RE(QStringLiteral("\\d")));
    return opened && verbFirst.match(text).hasMatch();
}

bool opensAttribution(const QString& line) {
    static const RE opener(QString::fromUtf8("^(?:on|am|le|el|il|il giorno|op|em|no dia|a|\u00e0s)\\s"), CI);
    return opener.match(line).hasMatch();
}

// How many lines an attribution beginning at i takes, or 0.
int attributionLength(const QList<MailLine>& lines, qsizetype i) {
    const QString first = normalised(lines[i].text);
    const bool opened = opensAttribution(first);
    if (endsAttribution(first, opened))
        return 1;
    if (!opened)
        return 0;
    QString joined = first;
    for (qsizetype j = i + 1; j < lines.size() && j <= i + 2; ++j) {
        const QString next = normalised(lines[j].text);
        if (next.isEmpty() || next.startsWith(QLatin1Char('>')))
            return 0;
        joined += QLatin1Char(' ') + next;
        if (joined.size() > 400)
            return 0;
        if (endsAttribution(joined, true))
            return int(j - i + 1);
    }
    return 0;
}

// ---- HTML -----------------------------------------------------------------------------------------------------

const QHash<QString, QString>& entities() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        const std::pair<const char*, char16_t> pairs[] = {
            {"amp", u'&'},         {"lt", u'<'},
            {"gt", u'>'},          {"quot", u'"'},
            {"apos", u'\''},       {"nbsp", u' '},
            {"ensp", u' '},        {"emsp", u' '},
            {"thinsp", u' '},      {"shy", 0},
            {"ndash", u'\u2013'},  {"mdash", u'\u2014'},
            {"hellip", u'\u2026'}, {"lsquo", u'\u2018'},
            {"rsquo", u'\u2019'},  {"ldquo", u'\u201c'},
            {"rdquo", u'\u201d'},  {"laquo", u'\u00ab'},
            {"raquo", u'\u00bb'},  {"copy", u'\u00a9'},
            {"reg", u'\u00ae'},    {"commat", u'@'},
            {"period", u'.'},      {"agrave", u'\u00e0'},
            {"aacute", u'\u00e1'}, {"acirc", u'\u00e2'},
            {"atilde", u'\u00e3'}, {"auml", u'\u00e4'},
            {"ccedil", u'\u00e7'}, {"egrave", u'\u00e8'},
            {"eacute", u'\u00e9'}, {"ecirc", u'\u00ea'},
            {"euml", u'\u00eb'},   {"igrave", u'\u00ec'},
            {"iacute", u'\u00ed'}, {"icirc", u'\u00ee'},
            {"iuml", u'\u00ef'},   {"ntilde", u'\u00f1'},
            {"ograve", u'\u00f2'}, {"oacute", u'\u00f3'},
            {"ocirc", u'\u00f4'},  {"otilde", u'\u00f5'},
            {"ouml", u'\u00f6'},   {"ugrave", u'\u00f9'},
            {"uacute", u'\u00fa'}, {"ucirc", u'\u00fb'},
            {"uuml", u'\u00fc'},   {"szlig", u'\u00df'},
            {"Agrave", u'\u00c0'}, {"Aacute", u'\u00c1'},
            {"Auml", u'\u00c4'},   {"Eacute", u'\u00c9'},
            {"Egrave", u'\u00c8'}, {"Iacute", u'\u00cd'},
            {"Oacute", u'\u00d3'}, {"Ouml", u'\u00d6'},
            {"Uacute", u'\u00da'}, {"Uuml", u'\u00dc'},
            {"Ccedil", u'\u00c7'}, {"Ntilde", u'\u00d1'},
        };
        for (const auto& [name, ch] : pairs)
            t.insert(QString::fromLatin1(name), ch ? QString(QChar(ch)) : QString());
        return t;
    }();
    return table;
}

// The entity starting at text[i] ('&'), appended to out; returns the index after it (i + 1 when it is none).
qsizetype decodeEntity(const QString& text, qsizetype i, QString& out) {
    const qsizetype semi = text.indexOf(QLatin1Char(';'), i + 1);
    if (semi < 0 || semi - i > 12) {
        out += QLatin1Char('&');
        return i + 1;
    }
    const QString name = text.mid(i + 1, semi - i - 1);
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X'))
                              ? name.mid(2).toUInt(&ok, 16)
                              : name.mid(1).toUInt(&ok, 10);
        if (ok && code > 0 && code < 0x110000) {
            const char32_t c = code == 0xa0 ? U' ' : char32_t(code);
            out += QString::fromUcs4(&c, 1);
            return semi + 1;
        }
    } else if (const auto it = entities().constFind(name); it != entities().constEnd()) {
        out += *it;
        return semi + 1;
    }
    out += QLatin1Char('&');
    return i + 1;
}

struct Tag {
    QString name; // lower-case
    bool closing = false;
    bool selfClosing = false;
    QHash<QString, QString> attributes; // lower-case names
};

// Parses the tag whose '<' is at text[i]; returns the index after its '>'.
qsizetype parseTag(const QString& text, qsizetype i, Tag& tag) {
    qsizetype p = i + 1;
    const qsizetype n = text.size();
    if (p < n && text[p] == QLatin1Char('/')) {
        tag.closing = true;
        ++p;
    }
    const qsizetype nameStart = p;
    while (p < n && (text[p].isLetterOrNumber() || text[p] == QLatin1Char(':') || text[p] == QLatin1Char('-')))
        ++p;
    tag.name = text.mid(nameStart, p - nameStart).toLower();
    while (p < n && text[p] != QLatin1Char('>')) {
        if (text[p].isSpace() || text[p] == QLatin1Char('/')) {
            if (text[p] == QLatin1Char('/'))
                tag.selfClosing = true;
            ++p;
            continue;
        }
        const qsizetype attrStart = p;
        while (p < n && !text[p].isSpace() && text[p] != QLatin1Char('=') && text[p] != QLatin1Char('>') &&
               text[p] != QLatin1Char('/'))
            ++p;
        const QString attr = text.mid(attrStart, p - attrStart).toLower();
        tag.selfClosing = false;
        QString value;
        while (p < n && text[p].isSpace())
            ++p;
        if (p < n && text[p] == QLatin1Char('=')) {
            ++p;
            while (p < n && text[p].isSpace())
                ++p;
            if (p < n && (text[p] == QLatin1Char('"') || text[p] == QLatin1Char('\''))) {
                const QChar quote = text[p];
                const qsizetype end = text.indexOf(quote, p + 1);
                const qsizetype stop = end < 0 ? n : end;
                value = text.mid(p + 1, stop - p - 1);
                p = end < 0 ? n : end + 1;
            } else {
                const qsizetype valueStart = p;
                while (p < n && !text[p].isSpace() && text[p] != QLatin1Char('>'))
                    ++p;
                value = text.mid(valueStart, p - valueStart);
            }
        }
        if (!attr.isEmpty())
            tag.attributes.insert(attr, value);
    }
    return p < n ? p + 1 : n;
}

bool isVoid(const QString& name) {
    static const QSet<QString> names{QStringLiteral("br"),   QStringLiteral("hr"),     QStringLiteral("img"),
                                     QStringLiteral("meta"), QStringLiteral("link"),   QStringLiteral("input"),
                                     QStringLiteral("wbr"),  QStringLiteral("col"),    QStringLiteral("area"),
                                     QStringLiteral("base"), QStringLiteral("source"), QStringLiteral("o:p")};
    return names.contains(name);
}

bool breaksLine(const QString& name) {
    static const QSet<QString> names{
        QStringLiteral("br"),         QStringLiteral("p"),      QStringLiteral("div"),     QStringLiteral("tr"),
        QStringLiteral("li"),         QStringLiteral("ul"),     QStringLiteral("ol"),      QStringLiteral("table"),
        QStringLiteral("blockquote"), QStringLiteral("hr"),     QStringLiteral("pre"),     QStringLiteral("h1"),
        QStringLiteral("h2"),         QStringLiteral("h3"),     QStringLiteral("h4"),      QStringLiteral("h5"),
        QStringLiteral("h6"),         QStringLiteral("center"), QStringLiteral("section"), QStringLiteral("article"),
        QStringLiteral("header"),     QStringLiteral("footer"), QStringLiteral("dd"),      QStringLiteral("dt"),
        QStringLiteral("address"),    QStringLiteral("body"),   QStringLiteral("html")};
    return names.contains(name);
}

// Text of these is never shown to the reader.
bool isHidden(const QString& name) {
    return name == QLatin1String("script") || name == QLatin1String("style") || name == QLatin1String("head") ||
           name == QLatin1String("title") || name == QLatin1String("xml");
}

// An element its style or attribute hides ("display:none", "visibility:hidden", hidden): no reader sees its text.
bool hidesItsContent(const Tag& tag) {
    if (tag.attributes.contains(QStringLiteral("hidden")))
        return true;
    QString style = tag.attributes.value(QStringLiteral("style")).toLower();
    style.remove(QLatin1Char(' '));
    return style.contains(QLatin1String("display:none")) || style.contains(QLatin1String("visibility:hidden")) ||
           style.contains(QLatin1String("mso-hide:all"));
}

QString idAndClass(const Tag& tag) {
    return (tag.attributes.value(QStringLiteral("id")) + QLatin1Char(' ') +
            tag.attributes.value(QStringLiteral("class")) + QLatin1Char(' ') +
            tag.attributes.value(QStringLiteral("name")))
        .toLower();
}

// An element whose content is quoted: blockquote (Apple Mail, Thunderbird, Gmail, Roundcube ...) and the quote
// containers of Gmail, Yahoo, Proton, Zoho, Thunderbird and Outlook for Mac.
bool quotesItsContent(const Tag& tag) {
    if (tag.name == QLatin1String("blockquote"))
        return true;
    static const QStringList marks{
        QStringLiteral("gmail_quote"),
        QStringLiteral("gmail_attr"),
        QStringLiteral("yahoo_quoted"),
        QStringLiteral("protonmail_quote"),
        QStringLiteral("moz-cite-prefix"),
        QStringLiteral("moz-forward-container"),
        QStringLiteral("zmail_extra"),
        QStringLiteral("outlookmessageheader"),
        QStringLiteral("mail-editor-reference-message-container"),
        QStringLiteral("olk_src_body_section"),
        QStringLiteral("ms-outlook-mobile-reference-message"),
        QStringLiteral("quote"), // GMX and web.de: <div name="quote">
    };
    const QString marksOf = idAndClass(tag);
    for (const QString& m : marks) {
        if (m == QLatin1String("quote")) {
            if (tag.attributes.value(QStringLiteral("name")).compare(m, Qt::CaseInsensitive) == 0)
                return true;
        } else if (marksOf.contains(m)) {
            return true;
        }
    }
    return false;
}

// An element from which on the rest of the document is the quoted or forwarded mail: Outlook's reply header
// (divRplyFwdMsg, its "border-top:solid" header block, "appendonsend") and the split rules of Outlook.com and
// Zimbra. Outlook writes the quoted mail after these as siblings, not inside them.
bool quotesTheRest(const Tag& tag) {
    const QString marks = idAndClass(tag);
    if (marks.contains(QLatin1String("divrplyfwdmsg")) || marks.contains(QLatin1String("appendonsend")))
        return true;
    if (tag.name == QLatin1String("hr") &&
        (marks.contains(QLatin1String("stopspelling")) || marks.contains(QLatin1String("zwchr"))))
        return true;
    if (tag.name == QLatin1String("div")) {
        QString style = tag.attributes.value(QStringLiteral("style")).toLower();
        style.remove(QLatin1Char(' '));
        if (style.contains(QLatin1String("border-top:solid")) && style.contains(QLatin1String("padding:3")))
            return true;
    }
    return false;
}

} // namespace

QList<MailLine> MailTextReader::text_lines(const QString& text) {
    QList<MailLine> out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        out.append({line, false});
    return out;
}

QList<MailLine> MailTextReader::html_lines(const QString& html) {
    QList<MailLine> out;
    MailLine current;
    bool currentHasText = false;
    auto breakLine = [&] {
        if (currentHasText || !current.text.trimmed().isEmpty())
            out.append(current);
        current = MailLine();
        currentHasText = false;
    };
    struct Open {
        QString name;
        bool quotes;
        bool hides;
    };
    QList<Open> stack;
    int quoteDepth = 0;
    int hiddenDepth = 0;
    bool rest = false;
    auto quotedNow = [&] { return rest || quoteDepth > 0; };

    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = html[i];
        if (c == QLatin1Char('<')) {
            if (html.mid(i, 4) == QLatin1String("<!--")) {
                const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
                continue;
            }
            if (i + 1 < n && (html[i + 1] == QLatin1Char('!') || html[i + 1] == QLatin1Char('?'))) {
                const qsizetype end = html.indexOf(QLatin1Char('>'), i + 1);
                i = end < 0 ? n : end + 1;
                continue;
            }
            if (i + 1 >= n || !(html[i + 1].isLetter() || html[i + 1] == QLatin1Char('/'))) {
                current.text += c; // a lone "<" is text
                ++i;
                continue;
            }
            Tag tag;
            i = parseTag(html, i, tag);
            if (tag.name.isEmpty())
                continue;
            // A body closes a head left open, and a closing tag every element opened after its own.
            const QString closes = tag.closing                         ? tag.name
                                   : tag.name == QLatin1String("body") ? QStringLiteral("head")
                                                                       : QString();
            if (!closes.isEmpty()) {
                for (qsizetype k = stack.size() - 1; k >= 0; --k) {
                    if (stack[k].name != closes)
                        continue;
                    while (stack.size() > k) {
                        const Open closed = stack.takeLast();
                        if (closed.quotes)
                            --quoteDepth;
                        if (closed.hides)
                            --hiddenDepth;
                    }
                    break;
                }
            }
            if (tag.closing) {
                if (breaksLine(tag.name))
                    breakLine();
                continue;
            }
            if (breaksLine(tag.name))
                breakLine();
            if (quotesTheRest(tag)) {
                breakLine();
                rest = true;
            }
            if (isVoid(tag.name) || tag.selfClosing)
                continue;
            const bool quotes = quotesItsContent(tag);
            if (quotes) {
                breakLine();
                ++quoteDepth;
            }
            const bool hides = isHidden(tag.name) || hidesItsContent(tag);
            if (hides)
                ++hiddenDepth;
            stack.append({tag.name, quotes, hides});
            continue;
        }
        if (hiddenDepth > 0) {
            ++i;
            continue;
        }
        // Preformatted text keeps its lines (a plain mail shown as HTML, its "> " lines included).
        if (c == QLatin1Char('\n') && std::any_of(stack.cbegin(), stack.cend(), [](const Open& o) {
                return o.name == QLatin1String("pre") || o.name == QLatin1String("plaintext");
            })) {
            breakLine();
            ++i;
            continue;
        }
        QString piece;
        if (c == QLatin1Char('&')) {
            i = decodeEntity(html, i, piece);
        } else {
            piece = c.isSpace() ? QStringLiteral(" ") : QString(c);
            ++i;
        }
        if (piece.isEmpty())
            continue;
        if (!piece.trimmed().isEmpty()) {
            current.quoted = current.quoted || quotedNow();
            currentHasText = true;
        }
        // Runs of blanks in the source read as one.
        if (piece == QLatin1String(" ") && current.text.endsWith(QLatin1Char(' ')))
            continue;
        current.text += piece;
    }
    breakLine();
    return out;
}

void MailTextReader::read(const QList<MailLine>& lines, bool allQuoted, bool ownHeaderFirst, MailTextReading& out) {
    bool rest = allQuoted;      // all that follows is quoted
    bool replyQuote = false;    // a reply's quote began (an attribution or ">" lines)
    int wantFrom = 0;           // lines left in which a header line names a forwarded mail's sender
    bool sawText = false;       // a non-empty line came before
    int attributionLeft = 0;    // lines of an attribution still to come
    qsizetype blockUntil = 0;   // lines of a header block already read
    bool inOwnHeader = false;   // in the header block that opens a pasted mail
    bool forwardMarked = false; // a forward marker came before the header block to capture
    auto capture = [&](qsizetype i) {
        QuotedHeader header = blockHeaderAt(lines, i);
        if (UnsubscribeRequestScanner::find_emails(header.from).isEmpty() && header.subject.isEmpty())
            return;
        header.forwarded = forwardMarked;
        header.inReply = replyQuote;
        out.quotedHeaders << header;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = normalised(lines[i].text);
        bool quoted = rest || lines[i].quoted || attributionLeft > 0;
        if (attributionLeft > 0)
            --attributionLeft;

        const Marker marker = i < blockUntil ? Marker::NONE : separatorMarker(line);
        int shaped = 0;
        if (marker != Marker::NONE) {
            forwardMarked = marker == Marker::FORWARD || marker == Marker::UNKNOWN;
            if (!replyQuote) {
                out.forwards = out.forwards || forwardMarked;
                out.originalMarker = out.originalMarker || marker == Marker::ORIGINAL;
            }
            rest = quoted = true;
            wantFrom = 10;
        } else if (i >= blockUntil && !line.isEmpty() &&
                   (startsHeaderBlock(lines, i) || (shaped = shapedHeaderBlockLength(lines, i)) > 0)) {
            if (ownHeaderFirst && !sawText) {
                inOwnHeader = true;
            } else {
                rest = quoted = true;
                capture(i);
                wantFrom = 0;
                forwardMarked = false;
            }
            blockUntil = i + std::max(shaped, 1);
            while (blockUntil < lines.size() && !normalised(lines[blockUntil].text).isEmpty() &&
                   labelledValue(normalised(lines[blockUntil].text)))
                ++blockUntil;
        } else if (inOwnHeader) {
            // The pasted mail's own recipients asked nothing.
            static const RE recipients = headerLine(toWords());
            inOwnHeader = !line.isEmpty();
            quoted = quoted || recipients.match(line).hasMatch();
        } else if (!rest && !lines[i].quoted && line.startsWith(QLatin1Char('>'))) {
            quoted = replyQuote = true;
        } else if (!rest && !lines[i].quoted && !line.isEmpty()) {
            if (const int length = attributionLength(lines, i)) {
                rest = quoted = replyQuote = true; // a reply's attribution, on one line or more
                attributionLeft = length - 1;
            } else if (is_automatic_text(line)) {
                out.automaticText = true;
            }
        } else if (!rest && lines[i].quoted) {
            replyQuote = true; // an HTML quoting element
        }

        const QStringList found = UnsubscribeRequestScanner::find_emails(lines[i].text);
        // After a separator, the first header-shaped line naming an address opens the forwarded mail's header.
        if (wantFrom > 0 && marker == Marker::NONE && i >= blockUntil && labelledValue(line) && !found.isEmpty()) {
            capture(i);
            wantFrom = 0;
            forwardMarked = false;
            blockUntil = i + 1;
            while (blockUntil < lines.size() && !normalised(lines[blockUntil].text).isEmpty() &&
                   labelledValue(normalised(lines[blockUntil].text)))
                ++blockUntil;
        } else if (wantFrom > 0 && marker == Marker::NONE && !line.isEmpty()) {
            --wantFrom;
        }
        for (const QString& f : found)
            out.addresses.append({f, quoted});
        sawText = sawText || !line.isEmpty();
    }
}

bool MailTextReader::is_forward_subject(const QString& subject) {
    static const RE re(QString::fromUtf8("^\\s*(?:(?:re|aw|antw|sv|r|rif|res|ref)\\s?:\\s*)*"
                                         "(?:fwd?|fw|wg|wtr|tr|rv|i|inoltro|doorst|ds|enc|encaminhado|reenv)\\s?:"),
                       CI);
    return re.match(subject).hasMatch();
}

bool MailTextReader::is_automatic_reply_subject(const QString& subject) {
    static const RE re(
        QString::fromUtf8("^\\s*(?:automatic reply|auto(?:matic)?[- ]?reply|auto-response|autoresponse|"
                          "out of (?:the )?office(?: reply| autoreply)?|automatische antwort|abwesenheitsnotiz|"
                          "abwesend|r\u00e9ponse automatique|absence du bureau|respuesta autom\u00e1tica|"
                          "fuera de la oficina|risposta automatica|fuori sede|automatisch antwoord|"
                          "afwezigheidsbericht|resposta autom\u00e1tica|aus\u00eancia tempor\u00e1ria)\\s?:"),
        CI);
    return re.match(subject).hasMatch();
}

namespace {

// Reply prefixes of the common mail programs, with a counter ("Re[2]:", "Re^2:") where they write one.
const RE& replyPrefix() {
    static const RE re(QString::fromUtf8("^\\s*(?:re|aw|sv|vs|antw|antwort|odp|ynt|yan\u0131t|res|rif|ref|r|svar|atb|ats|"
                                         "vast|v\u00e1|odg|\u03b1\u03c0|\u03c3\u03c7\u03b5\u03c4|\u043e\u0442\u0432|"
                                         "\u56de\u590d|\u56de\u8986|\u7b54\u590d|\u7b54\u8986|\u8fd4\u4fe1|\u56de\u4fe1|"
                                         "\ud68c\uc2e0|\ub2f5\uc7a5|\u0631\u062f|\u05ea\u05e9\u05d5\u05d1\u05d4)"
                                         "\\s?(?:\\[\\d+\\]|\\^\\d+|\\(\\d+\\))?\\s?[:\uff1a]\\s*"),
                       CI);
    return re;
}

} // namespace

bool MailTextReader::is_request_subject(const QString& subject, const QString& request) {
    QString rest = subject.simplified();
    for (auto m = replyPrefix().match(rest); m.hasMatch() && m.capturedLength(0) > 0; m = replyPrefix().match(rest))
        rest = rest.mid(m.capturedEnd(0));
    return rest.simplified().compare(request.simplified(), Qt::CaseInsensitive) == 0;
}

bool MailTextReader::is_reply_subject(const QString& subject) {
    return replyPrefix().match(subject.simplified()).hasMatch();
}

bool MailTextReader::is_automatic_text(const QString& line) {
    static const RE re(
        QString::fromUtf8("out of (?:the )?office|automatic reply|auto-?reply|autoresponder|this is an automated|"
                          "automatically generated|confirm (?:that )?you are (?:a )?human|not a robot|"
                          "challenge-response|sender verification|delivery status notification|undeliverable|"
                          "delivery has failed|mail delivery failed|returned mail|"
                          "abwesenheitsnotiz|automatische antwort|r\u00e9ponse automatique|respuesta autom\u00e1tica|"
                          "risposta automatica|automatisch antwoord|resposta autom\u00e1tica|"
                          "automatyczna odpowied\u017a|poza biurem|automatiskt svar|otomatik (?:yan\u0131t|cevap)|"
                          "\u0430\u0432\u0442\u043e\u043c\u0430\u0442\u0438\u0447\u0435\u0441\u043a\u0438\u0439 \u043e\u0442\u0432\u0435\u0442|"
                          "\u81ea\u52a8\u56de\u590d|\u81ea\u52d5\u56de\u8986|\u81ea\u52d5\u8fd4\u4fe1|\u81ea\u52d5\u5fdc\u7b54|"
                          "\uc790\ub3d9 \ud68c\uc2e0|\uc790\ub3d9 \uc751\ub2f5|\ubd80\uc7ac \uc911|"
                          "\u0631\u062f \u0622\u0644\u064a|\u0631\u062f \u062a\u0644\u0642\u0627\u0626\u064a|"
                          "\u0627\u0644\u0631\u062f \u0627\u0644\u0622\u0644\u064a|\u062e\u0627\u0631\u062c \u0627\u0644\u0645\u0643\u062a\u0628|"
                          "\u05ea\u05e9\u05d5\u05d1\u05d4 \u05d0\u05d5\u05d8\u05d5\u05de\u05d8\u05d9\u05ea|"
                          "\u05de\u05e2\u05e0\u05d4 \u05d0\u05d5\u05d8\u05d5\u05de\u05d8\u05d9|"
                          "\u05de\u05d7\u05d5\u05e5 \u05dc\u05de\u05e9\u05e8\u05d3"),
        CI);
    return re.match(line).hasMatch();
}

} // namespace vonnel
