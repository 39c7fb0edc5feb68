/*
 * Hands out named spdlog loggers that all write through one distributing sink, so a change to the
 * list of destinations reaches loggers that already exist. The shared state holds that sink, the
 * current level and a mutex; the level is stored as well as applied, so loggers created later
 * start with it too. Line layout belongs to each destination's own formatter.
 */
#include "utils/logging.h"

#include <mutex>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace vonnel {

namespace {

class LevelNameFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            name = "DEBUG";
            break;
        case spdlog::level::info:
            name = "INFO";
            break;
        case spdlog::level::warn:
            name = "WARNING";
            break;
        case spdlog::level::err:
            name = "ERROR";
            break;
        default:
            name = "CRITICAL";
            break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // Copying a pattern formatter clones its custom flags, so this must return a complete
    // equivalent.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

struct LoggingState {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist;
    spdlog::level::level_enum level = spdlog::level::info;
    LoggingState() {
        dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        // This runs while state() is still initialising its static, so make_log_formatter must not
        // call state().
        out->set_formatter(make_log_formatter());
        dist->add_sink(out);
    }
};

// Built on first use, so loggers can be requested even during static initialisation.
LoggingState& state() {
    static LoggingState s;
    return s;
}

spdlog::level::level_enum levelFromName(const QString& name) {
    const QString upper = name.trimmed().toUpper();
    if (upper == QLatin1String("DEBUG"))
        return spdlog::level::debug;
    if (upper == QLatin1String("WARNING") || upper == QLatin1String("WARN"))
        return spdlog::level::warn;
    if (upper == QLatin1String("ERROR"))
        return spdlog::level::err;
    if (upper == QLatin1String("CRITICAL"))
        return spdlog::level::critical;
    // Unknown or empty names end up here; case and surrounding spaces were already ignored, so "
    // warn " is not one of them.
    return spdlog::level::info;
}

} // namespace

std::unique_ptr<spdlog::formatter> make_log_formatter() {
    return make_log_formatter("%Y-%m-%d %H:%M:%S,%e - %n - %* - %v");
}

std::unique_ptr<spdlog::formatter> make_log_formatter(const std::string& pattern) {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    // The flag must be registered before set_pattern, which compiles the pattern using the flags
    // known by then.
    f->add_flag<LevelNameFlag>('*');
    f->set_pattern(pattern);
    return f;
}

Logger get_logger(const std::string& name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Lookup and registration share one lock, because registering a name twice throws.
    if (auto existing = spdlog::get(name))
        return existing;
    auto logger = std::make_shared<spdlog::logger>(name, s.dist);
    logger->set_level(s.level);
    // Flushes after each message that passes the logger's level, trace being the lowest.
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

void setup_logging(const QString& level) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.level = levelFromName(level);
    // Still under the lock, so a logger being created at the same time cannot miss the new level.
    spdlog::apply_all([&](const Logger& l) { l->set_level(s.level); });
}

void add_log_sink(spdlog::sink_ptr sink) {
    if (!sink)
        return;
    // Replaces any formatter the sink came with; set_log_sinks is the way to keep a custom one.
    sink->set_formatter(make_log_formatter());
    state().dist->add_sink(std::move(sink));
}

void remove_log_sink(const spdlog::sink_ptr& sink) {
    // Matches by pointer, so the caller must pass the same sink object it added.
    state().dist->remove_sink(sink);
}

std::vector<spdlog::sink_ptr> log_sinks() {
    return state().dist->sinks();
}

void set_log_sinks(std::vector<spdlog::sink_ptr> sinks) {
    state().dist->set_sinks(std::move(sinks));
}

} // namespace vonnel
