#pragma once

#include <QString>

namespace vonnel {

// The start-up steps that run before the Qt application and the main window.
void startup_setup_logging(const QString& level = QStringLiteral("INFO"));
bool validate_environment();
// Whether a Qt version text ("6.10.1") is one this build runs on; compared as numbers, not as text.
bool is_supported_qt_version(const QString& version);
// problem, when given, receives the sentence for the user when the file at the database path cannot be used.
bool initialize_database(QString* problem = nullptr);

} // namespace vonnel
