/*
 * Sets up a label as a separate tool-tip window that shows its text literally, markup included.
 */
#include "ui/widgets/template_preview_tooltip.h"

namespace vonnel {

TemplatePreviewTooltip::TemplatePreviewTooltip(QWidget* parent) : QLabel(parent, Qt::ToolTip) {
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("background-color: white; border: 1px solid #ccc; border-radius: 4px; padding: 8px;"));
}

} // namespace vonnel
