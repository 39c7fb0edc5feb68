/*
 * Builds the style sheet text for coloured buttons from two colours and a padding.
 */
#include "ui/components/button_style.h"

namespace vonnel {

QString action_button_style(const char* background, const char* hover, const char* padding) {
    // The disabled rule comes last: it weighs the same as the hover rule, and the later one wins
    // where both match.
    return QStringLiteral("QPushButton { background-color: %1; color: white; font-weight: bold; padding: %3; "
                          "border: none; border-radius: 4px; }"
                          "QPushButton:hover { background-color: %2; }")
               .arg(QLatin1String(background), QLatin1String(hover), QLatin1String(padding)) +
           disabled_button_rule();
}

QString disabled_button_rule() {
    return QStringLiteral(" QPushButton:disabled { background-color: #bdc3c7; color: #7f8c8d; }");
}

} // namespace vonnel
