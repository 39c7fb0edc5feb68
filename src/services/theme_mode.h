#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

// Stored as its text value under "accessibility/theme_mode".
enum class ThemeMode { SYSTEM, LIGHT, DARK };

QString toString(ThemeMode mode);
// Exact text only: "Dark" is not a theme.
std::optional<ThemeMode> theme_mode_from_string(const QString& text);
QStringList theme_mode_values();

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::ThemeMode)
