#pragma once

#include <QString>

namespace vonnel {

// The style sheet of the pages' coloured action buttons: white bold text on background, hover on hover,
// and a grey look while disabled.
QString action_button_style(const char* background, const char* hover, const char* padding = "8px 16px");

} // namespace vonnel
