/*
 * Compile-time constants for the program's name, description, version and build date.
 */
#pragma once

namespace vonnel {
inline constexpr const char* VERSION_TEXT = "1.0.0";
// The same version as VERSION_TEXT in numbers; change both together.
inline constexpr int VERSION_PARTS[3] = {1, 0, 0};
inline constexpr const char* BUILD_DATE = "2025-12-23";
inline constexpr const char* APP_NAME = "Non-Profit Vonnel";
inline constexpr const char* APP_DESCRIPTION = "Bulk email sender for nonprofit organizations";
} // namespace vonnel
