#pragma once

#include <QString>
#include <memory>

namespace vonnel {

// The start-up steps that run before the Qt application and the main window.
void startup_setup_logging(const QString& level = QStringLiteral("INFO"));
bool validate_environment();
// Whether a Qt version text ("6.10.1") is one this build runs on; compared as numbers, not as text.
bool is_supported_qt_version(const QString& version);
class Session;

// problem, when given, receives the sentence for the user when the file at the database path cannot be used.
// ready, when given, receives the session that made the schema ready, for the window's thread to go on with: a
// new one reads the whole schema again.
bool initialize_database(QString* problem = nullptr, std::unique_ptr<Session>* ready = nullptr);

} // namespace vonnel
