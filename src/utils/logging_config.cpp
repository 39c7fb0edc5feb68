/*
 * Resolves logging settings from arguments, environment and defaults, then installs a stderr sink
 * and a rotating file sink as the process-wide destinations. The constructor fixes the settings,
 * the handler methods build sinks from them, and configuring the root logger swaps those in.
 * Loggers are opened up to DEBUG and each sink filters for itself, so the file can receive debug
 * lines that the console drops. Failing to create the folder or open the file surfaces as an
 * exception.
 */
#include "utils/logging_config.h"

#include "database/database_config.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <stdexcept>

namespace vonnel {

namespace {

Logger log() {
    static Logger l = get_logger("vonnel_app.utils.logging_config");
    return l;
}

// Rounds an in-between number up to the next level, so 25 becomes warn; log_level() itself yields
// only the exact steps 0 to 50.
spdlog::level::level_enum spdlogLevel(int level) {
    if (level <= 0)
        return spdlog::level::trace;
    if (level <= 10)
        return spdlog::level::debug;
    if (level <= 20)
        return spdlog::level::info;
    if (level <= 30)
        return spdlog::level::warn;
    if (level <= 40)
        return spdlog::level::err;
    return spdlog::level::critical;
}

// Rotates before a line that would carry the file to max bytes or more: .1 is always the newest old file and
// at most `backups` old files are kept. A line into an empty file is written whatever its length.
class RotatingFileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingFileSink(std::string path, qint64 maxBytes, int backups)
        : m_path(std::move(path)), m_maxBytes(maxBytes), m_backups(backups) {
        // Opened without truncating, so what an earlier run wrote counts towards the first size
        // check.
        m_file.open(m_path, false);
    }

protected:
    // base_sink calls this with its mutex held, so the size check, rotation and write cannot
    // interleave with another thread's line.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        const qint64 size = qint64(m_file.size());
        // With a limit of 10485760, a file of 10485700 bytes still takes a 59-byte line, but a
        // 60-byte line would reach the limit and rotates first.
        if (size > 0 && size + qint64(line.size()) >= m_maxBytes)
            rotate();
        m_file.write(line);
        // The size check reads the size of the file itself, so buffered bytes must be written out
        // before the next line is measured.
        m_file.flush();
    }
    void flush_() override { m_file.flush(); }

private:
    QString suffixed(int n) const { return QString::fromStdString(m_path) + QStringLiteral(".%1").arg(n); }

    void rotate() {
        // Closed before the renames, since some platforms refuse to rename an open file.
        m_file.close();
        QFile::remove(suffixed(m_backups));
        // Goes from the highest number down because QFile::rename does not overwrite. With 5
        // backups, .5 is deleted, then .4 becomes .5, and so on until .1 becomes .2, which frees
        // .1 for the current file.
        for (int i = m_backups - 1; i >= 1; --i)
            if (QFileInfo::exists(suffixed(i)))
                QFile::rename(suffixed(i), suffixed(i + 1));
        QFile::rename(QString::fromStdString(m_path), suffixed(1));
        m_file.open(m_path, true);
    }

    std::string m_path;
    qint64 m_maxBytes;
    int m_backups;
    spdlog::details::file_helper m_file;
};

} // namespace

LoggingConfig::LoggingConfig(const std::optional<QString>& log_level, const std::optional<QString>& log_dir,
                             const std::optional<QString>& log_file, const std::optional<QString>& env_file) {
    // Must come before the environment reads below, so that values from the file are visible to
    // them.
    DatabaseConfig::load_env_file(env_file.value_or(QString()));
    m_level = log_level.value_or(QString());
    if (m_level.isEmpty())
        m_level = qEnvironmentVariable("LOG_LEVEL");
    if (m_level.isEmpty())
        m_level = QString::fromLatin1(DEFAULT_LOG_LEVEL);
    // Unlike the level, a folder or file name given as an empty string is kept; only an absent one
    // gets the default.
    m_dir = log_dir.value_or(QString::fromLatin1(DEFAULT_LOG_DIR));
    m_file = log_file.value_or(QString::fromLatin1(DEFAULT_LOG_FILE));
    // Only "true" in any letter case turns this on; "1" or "yes" does not.
    m_debug = qEnvironmentVariable("APP_DEBUG", QStringLiteral("false")).toLower() == QLatin1String("true");
}

int LoggingConfig::log_level() const {
    const QString name = log_level_name();
    if (name == QLatin1String("NOTSET"))
        return 0;
    if (name == QLatin1String("DEBUG"))
        return 10;
    if (name == QLatin1String("INFO"))
        return 20;
    if (name == QLatin1String("WARNING") || name == QLatin1String("WARN"))
        return 30;
    if (name == QLatin1String("ERROR"))
        return 40;
    if (name == QLatin1String("CRITICAL") || name == QLatin1String("FATAL"))
        return 50;
    // The fallback changes the number only: log_level_name() still returns the unrecognised text
    // in upper case.
    return 20;
}

QString LoggingConfig::log_file_path() const {
    // QDir::filePath returns an absolute file name unchanged, in which case the folder plays no
    // part in the path.
    return QDir(m_dir).filePath(m_file);
}

QString LoggingConfig::ensure_log_directory() const {
    if (!QFileInfo(m_dir).isDir() && !QDir().mkpath(m_dir))
        throw std::runtime_error("Cannot create log directory " + m_dir.toStdString());
    return m_dir;
}

std::unique_ptr<spdlog::formatter> LoggingConfig::create_formatter() const {
    // Has no milliseconds, unlike the shared default. The handlers must set it themselves, as
    // set_log_sinks leaves formatters alone.
    return make_log_formatter("%Y-%m-%d %H:%M:%S - %n - %* - %v");
}

spdlog::sink_ptr LoggingConfig::create_console_handler() const {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_level(spdlogLevel(log_level()));
    sink->set_formatter(create_formatter());
    return sink;
}

spdlog::sink_ptr LoggingConfig::create_file_handler() const {
    ensure_log_directory();
    // file_helper throws spdlog_ex when the file cannot be opened.
    auto sink = std::make_shared<RotatingFileSink>(log_file_path().toStdString(), MAX_BYTES, BACKUP_COUNT);
    // Fixed at debug whatever level was configured; that level limits the console only.
    sink->set_level(spdlog::level::debug);
    sink->set_formatter(create_formatter());
    return sink;
}

void LoggingConfig::configure_root_logger() const {
    // Opens the loggers themselves, since a line they reject never reaches a sink. Trace lines
    // stay excluded, even with NOTSET on the console.
    vonnel::setup_logging(QStringLiteral("DEBUG"));
    const spdlog::sink_ptr console = create_console_handler();
    // The console is in place first: a log file that cannot be opened leaves it the only sink.
    set_log_sinks({console});
    set_log_sinks({console, create_file_handler()});
}

namespace logging_config {

LoggingConfig setup_logging(const std::optional<QString>& log_level, const std::optional<QString>& log_dir,
                            const std::optional<QString>& log_file) {
    LoggingConfig config(log_level, log_dir, log_file);
    config.configure_root_logger();
    // Logged after the sinks are in place, so it reaches the new file; with the level at INFO the
    // console does not show it.
    log()->debug("Logging configured: level={}, file={}", config.log_level_name(), config.log_file_path());
    if (config.is_debug())
        log()->debug("Debug mode enabled");
    return config;
}

} // namespace logging_config

} // namespace vonnel
