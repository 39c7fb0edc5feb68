#include "startup.h"

#include "database/database_config.h"
#include "models/database.h"
#include "utils/logging.h"

#include <QtGlobal>

namespace vonnel {

namespace {
Logger log() {
    static Logger l = get_logger("vonnel_app.main");
    return l;
}
} // namespace

void startup_setup_logging(const QString& level) { setup_logging(level); }

bool validate_environment() {
    // The runtime is fixed at build time; what can still differ is the Qt library loaded.
    if (QT_VERSION_CHECK(6, 4, 0) > QT_VERSION_CHECK(QT_VERSION_MAJOR, QT_VERSION_MINOR, 0) ||
        qstrcmp(qVersion(), "6.4") < 0) {
        log()->error("Qt 6.4 or later is required (found {})", qVersion());
        return false;
    }
    log()->info("Environment validation passed");
    return true;
}

bool initialize_database() {
    try {
        DatabaseConfig config;
        config.ensure_db_directory();
        engine();
        create_all_tables();
        if (!verify_connection()) {
            log()->error("Database connection verification failed");
            return false;
        }
        log()->info("Database initialized successfully");
        return true;
    } catch (const std::exception& e) {
        log()->error("Failed to initialize database: {}", e.what());
        return false;
    }
}

} // namespace vonnel
