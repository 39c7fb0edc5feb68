/*
 * Ties the ThemeMode values to their texts and leaves the conversion in both directions to the
 * enum helpers.
 */
#include "services/theme_mode.h"

#include "models/enums.h"

namespace vonnel {

template <> struct EnumTexts<ThemeMode> { static constexpr auto texts = std::array{"system", "light", "dark"}; };

QString toString(ThemeMode mode) {
    return enumText(mode);
}

std::optional<ThemeMode> theme_mode_from_string(const QString& text) {
    return enumFromString<ThemeMode>(text);
}

QStringList theme_mode_values() {
    return enumValues<ThemeMode>();
}

} // namespace vonnel
