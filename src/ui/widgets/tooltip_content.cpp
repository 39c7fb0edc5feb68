/*
 * Builds the tip text: the short text alone or, when extended help is asked for and exists, with
 * long text and example below.
 */
#include "ui/widgets/tooltip_content.h"

namespace vonnel {

QString TooltipContent::get_tooltip_text(bool extended) const {
    if (!extended || !has_extended_help())
        return short_text;
    QString text = short_text;
    if (!long_text.isEmpty())
        text += QStringLiteral("\n\n") + long_text;
    if (!example.isEmpty())
        text += QStringLiteral("\n\nExample: ") + example;
    return text;
}

} // namespace vonnel
