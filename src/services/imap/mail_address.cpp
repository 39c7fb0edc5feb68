/*
 * Finds mail addresses in text and brings them to a form in which they can be compared. One shared
 * pattern serves both the search and the check of a single address. For comparing, an address is
 * split at its last "@", lower-cased, and put together again with or without quotes and with the
 * domain converted.
 */
#include "services/imap/mail_address.h"

#include <QUrl>

namespace vonnel {

namespace {

// Scripts written without spaces between words: an address in such text ends where its ASCII ends.
#define VONNEL_UNSPACED "\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}\\p{Thai}\\p{Lao}\\p{Khmer}\\p{Myanmar}"

struct Parts {
    QString local;
    QString domain;
    bool quoted = false;
};

// An empty domain tells the callers that this is no address: without an "@", or with one at the
// very start, the whole text lands in local.
Parts split(const QString& address) {
    Parts p;
    const QString text = address.trimmed();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at <= 0)
        return {text, {}, false};
    p.local = text.left(at);
    p.domain = text.mid(at + 1);
    if (p.local.size() >= 2 && p.local.startsWith(QLatin1Char('"')) && p.local.endsWith(QLatin1Char('"'))) {
        p.local = p.local.mid(1, p.local.size() - 2);
        p.quoted = true;
    }
    return p;
}

// A local part that needs no quotes: dot-separated runs of the characters an unquoted one may hold.
bool quotesNeedless(const QString& local) {
    static const QRegularExpression atom(QStringLiteral("^[^\\s\"(),:;<>@\\[\\\\\\].]+(?:\\.[^\\s\"(),:;<>@\\[\\\\\\].]+)*$"));
    return atom.match(local).hasMatch();
}

QString joined(const QString& local, bool quote, const QString& domain) {
    return (quote ? QLatin1Char('"') + local + QLatin1Char('"') : local) + QLatin1Char('@') + domain;
}

// toAce() gives nothing for a domain it cannot convert; the lower-cased original then stands in.
QString asciiDomain(const QString& domain) {
    const QByteArray ace = QUrl::toAce(domain, QUrl::IgnoreIDNWhitelist);
    return ace.isEmpty() ? domain.toLower() : QString::fromLatin1(ace).toLower();
}

QString unicodeDomain(const QString& domain) {
    const QString text = QUrl::fromAce(domain.toLatin1(), QUrl::IgnoreIDNWhitelist);
    return text.isEmpty() ? domain.toLower() : text.toLower();
}

} // namespace

const QRegularExpression& MailAddress::pattern() {
    static const QRegularExpression re(QStringLiteral(
        "(?:\"[^\"\\r\\n@\\\\]{1,64}\"|(?:(?![" VONNEL_UNSPACED "])[\\p{L}\\p{M}\\p{N}._%+-])+)"
        "@[\\p{L}\\p{M}\\p{N}.-]+\\.(?:xn--[A-Za-z0-9-]+|[A-Za-z]{2,}|(?:(?![" VONNEL_UNSPACED "])\\p{L}){2,})"
        "(?!(?:(?![" VONNEL_UNSPACED "])[\\p{L}\\p{M}\\p{N}]|-))"));
    return re;
}

QStringList MailAddress::find(const QString& text) {
    QStringList out;
    auto it = pattern().globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(0);
    return out;
}

bool MailAddress::is_address(const QString& text) {
    const auto m = pattern().match(text.trimmed(), 0, QRegularExpression::NormalMatch,
                                   QRegularExpression::AnchorAtOffsetMatchOption);
    // The match starts at the first character, so equal length means nothing follows the address.
    return m.hasMatch() && m.capturedLength(0) == text.trimmed().size();
}

// "Ana"@Bücher.de gives ana@xn--bcher-kva.de, but "ana maria"@example.org keeps its quotes because
// of the blank.
QString MailAddress::key(const QString& address) {
    const Parts p = split(address);
    if (p.domain.isEmpty())
        return address.trimmed().toLower();
    const QString local = p.local.toLower();
    return joined(local, p.quoted && !quotesNeedless(local), asciiDomain(p.domain));
}

QStringList MailAddress::spellings(const QString& address) {
    QStringList out{key(address)};
    const Parts p = split(address);
    if (p.domain.isEmpty())
        return out;
    const QString local = p.local.toLower();
    QList<bool> quotes{p.quoted};
    if (quotesNeedless(local))
        quotes << !p.quoted;
    for (const bool quote : quotes)
        for (const QString& domain : {unicodeDomain(p.domain), asciiDomain(p.domain), p.domain.toLower()})
            if (const QString s = joined(local, quote, domain); !out.contains(s))
                out << s;
    return out;
}

} // namespace vonnel
