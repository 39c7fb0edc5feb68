#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

namespace vonnel {

// Console (standard error) and size-rotated file logging. The running program configures logging by itself at
// start-up and never calls this.
class LoggingConfig {
public:
    static constexpr const char* DEFAULT_LOG_LEVEL = "INFO";
    static constexpr const char* DEFAULT_LOG_DIR = "logs";
    static constexpr const char* DEFAULT_LOG_FILE = "nonprofit_vonnel.log";
    static constexpr const char* DEFAULT_FORMAT = "%(asctime)s - %(name)s - %(levelname)s - %(message)s";
    static constexpr const char* DATE_FORMAT = "%Y-%m-%d %H:%M:%S";
    static constexpr qint64 MAX_BYTES = 10485760;
    static constexpr int BACKUP_COUNT = 5;

    // Loads the environment file (the given one, else the nearest ".env") without overriding what is set; the
    // level is the argument, else LOG_LEVEL, else "INFO" (empty counts as not set).
    explicit LoggingConfig(const std::optional<QString>& log_level = std::nullopt,
                           const std::optional<QString>& log_dir = std::nullopt,
                           const std::optional<QString>& log_file = std::nullopt,
                           const std::optional<QString>& env_file = std::nullopt);

    // NOTSET 0, DEBUG 10, INFO 20, WARNING/WARN 30, ERROR 40, CRITICAL/FATAL 50; anything else 20.
    int log_level() const;
    QString log_level_name() const { return m_level.toUpper(); }
    QString log_dir() const { return m_dir; }
    QString log_file_path() const;
    bool is_debug() const { return m_debug; }

    // Creates the folder with its parents when missing; throws std::runtime_error when it cannot.
    QString ensure_log_directory() const;
    std::unique_ptr<spdlog::formatter> create_formatter() const;
    spdlog::sink_ptr create_console_handler() const;
    // Opens the log file for appending at once; throws when it cannot.
    spdlog::sink_ptr create_file_handler() const;
    // Process-wide level DEBUG; the sinks become exactly the console handler and then the file handler.
    void configure_root_logger() const;

private:
    QString m_level;
    QString m_dir;
    QString m_file;
    bool m_debug = false;
};

namespace logging_config {
// Builds a configuration with the default environment file, configures the root logger and reports it at DEBUG.
LoggingConfig setup_logging(const std::optional<QString>& log_level = std::nullopt,
                            const std::optional<QString>& log_dir = std::nullopt,
                            const std::optional<QString>& log_file = std::nullopt);
} // namespace logging_config

} // namespace vonnel
