#include "startup.h"

#include "database/database_config.h"
#include "models/database.h"
#include "models/unusable_database_file.h"
#include "utils/logging.h"

#include <QVersionNumber>
#include <QtGlobal>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace vonnel {

namespace {
Logger log() {
    static Logger l = get_logger("vonnel_app.main");
    return l;
}

std::string exception_type_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}
} // namespace

void startup_setup_logging(const QString& level) {
    setup_logging(level);
}

bool is_supported_qt_version(const QString& version) {
    const QVersionNumber found = QVersionNumber::fromString(version);
    return !found.isNull() && found >= QVersionNumber(6, 4);
}

bool validate_environment() {
    // The runtime is fixed at build time; what can still differ is the Qt library loaded.
    if (!is_supported_qt_version(QString::fromLatin1(qVersion()))) {
        log()->error("Qt 6.4 or later is required (found {})", qVersion());
        return false;
    }
    log()->info("Environment validation passed");
    return true;
}

bool initialize_database(QString* problem) {
    try {
        DatabaseConfig config;
        config.ensure_db_directory();
        // Nothing may open the file for writing (or switch its journal) before it is known to be ours.
        const std::shared_ptr<Engine> e = engine();
        check_database_file(*e);
        // One connection makes the schema ready and is checked: each new one reads the whole schema again.
        Session session(e);
        create_all_tables(session);
        if (!verify_connection(session)) {
            log()->error("Database connection verification failed");
            return false;
        }
        log()->info("Database initialized successfully");
        return true;
    } catch (const std::exception& e) {
        if (const auto* unusable = dynamic_cast<const UnusableDatabaseFile*>(&e); unusable && problem)
            *problem = unusable->user_text();
        // The record's second line names the error's type, as the last line of a stack trace does.
        log()->error("Failed to initialize database: {}\n{}: {}", e.what(), exception_type_name(e), e.what());
        return false;
    }
}

} // namespace vonnel
