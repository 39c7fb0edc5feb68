#include "services/theme_mode.h"

namespace vonnel {

QString toString(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::LIGHT:
        return QStringLiteral("light");
    case ThemeMode::DARK:
        return QStringLiteral("dark");
    case ThemeMode::SYSTEM:
        break;
    }
    return QStringLiteral("system");
}

std::optional<ThemeMode> theme_mode_from_string(const QString& text) {
    for (ThemeMode m : {ThemeMode::SYSTEM, ThemeMode::LIGHT, ThemeMode::DARK})
        if (text == toString(m))
            return m;
    return std::nullopt;
}

QStringList theme_mode_values() {
    return {toString(ThemeMode::SYSTEM), toString(ThemeMode::LIGHT), toString(ThemeMode::DARK)};
}

} // namespace vonnel
