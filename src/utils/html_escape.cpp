/*
 * Replaces the five characters that have a meaning in HTML text or attributes with entities, in a
 * single pass, so an ampersand it has just written is not escaped again.
 */
#include "utils/html_escape.h"

namespace vonnel {

QString escapeHtml(const QString& text) {
    QString out;
    // Only a starting size, since each replacement makes the text longer.
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#x27;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace vonnel
