#pragma once

#include <QString>

namespace vonnel {

// The style sheet of the pages' coloured action buttons: white bold text on background, hover on hover,
// and a grey look while disabled.
QString action_button_style(const char* background, const char* hover, const char* padding = "8px 16px");

// The rule that greys a coloured button while it is disabled; a sheet that colours a button in every state draws a
// disabled one as if it could be clicked.
QString disabled_button_rule();

} // namespace vonnel
