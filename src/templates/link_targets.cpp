/*
 * Finds the links of an HTML body with one regular expression and names those that lead nowhere;
 * dead_link_texts filters the list that link_targets builds.
 */
#include "templates/link_targets.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextDocumentFragment>

namespace vonnel {

QList<LinkTarget> link_targets(const QString& html) {
    // An anchor's href in double or single quotes, and what it holds up to its closing tag.
    static const QRegularExpression anchor(
        QStringLiteral(R"re(<a\b[^>]*?\bhref\s*=\s*(?:"([^"]*)"|'([^']*)')[^>]*>(.*?)</a\s*>)re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QList<LinkTarget> out;
    for (auto it = anchor.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // An unused group starts at -1, so href="" still counts as group 1 with an empty value.
        const QString href = m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
        // Parsing the inner HTML drops nested tags and decodes entities.
        out.append({href, QTextDocumentFragment::fromHtml(m.captured(3)).toPlainText().simplified()});
    }
    return out;
}

QStringList dead_link_texts(const QString& html) {
    QStringList out;
    for (const LinkTarget& link : link_targets(html))
        if (link.href.trimmed().isEmpty())
            out.append(link.text.isEmpty() ? QStringLiteral("(a link without text)") : link.text);
    return out;
}

} // namespace vonnel
