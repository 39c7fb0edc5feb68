/*
 * Escapes a tool tip's text just when Qt would guess it to be markup; ordinary text passes through
 * unchanged.
 */
#include "ui/components/plain_tool_tip.h"

#include <QTextDocument>

namespace vonnel {

QString plain_tool_tip(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space: pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace vonnel
