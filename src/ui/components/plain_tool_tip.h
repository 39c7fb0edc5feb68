#pragma once

#include <QString>

namespace vonnel {

// Tool tips guess rich text the way labels do; outside text (a name, a subject) is made to show as written:
// text that would be taken for markup comes back escaped inside a paragraph that keeps its white space.
QString plain_tool_tip(const QString& text);

} // namespace vonnel
