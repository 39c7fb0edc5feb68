#pragma once

#include <QString>

namespace vonnel {

// The start-up steps that run before the Qt application and the main window.
void startup_setup_logging(const QString& level = QStringLiteral("INFO"));
bool validate_environment();
bool initialize_database();

} // namespace vonnel
