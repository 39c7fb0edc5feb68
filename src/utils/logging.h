#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <spdlog/fmt/fmt.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

template <> struct fmt::formatter<QString> : fmt::formatter<std::string_view> {
    template <typename Ctx> auto format(const QString& s, Ctx& ctx) const {
        const QByteArray utf8 = s.toUtf8();
        return fmt::formatter<std::string_view>::format(std::string_view(utf8.constData(), size_t(utf8.size())), ctx);
    }
};

namespace vonnel {

using Logger = std::shared_ptr<spdlog::logger>;

// One logger per dotted module name ("vonnel_app.main"); all write through the process-wide sinks.
Logger get_logger(const std::string& name);

// Configures the process-wide level and the stdout line format
// "YYYY-MM-DD HH:MM:SS,mmm - name - LEVEL - message". Level names as in Python's logging.
void setup_logging(const QString& level = QStringLiteral("INFO"));

// Extra destinations (tests capture lines through these).
void add_log_sink(spdlog::sink_ptr sink);
void remove_log_sink(const spdlog::sink_ptr& sink);
// The process-wide sinks in order (what a root logger's handlers are), and their wholesale replacement;
// set_log_sinks keeps each sink's own formatter and level.
std::vector<spdlog::sink_ptr> log_sinks();
void set_log_sinks(std::vector<spdlog::sink_ptr> sinks);
// The pattern formatter every sink uses, for sinks added later.
std::unique_ptr<spdlog::formatter> make_log_formatter();
// A local-time formatter for another pattern; "%*" is the level name as Python's logging spells it.
std::unique_ptr<spdlog::formatter> make_log_formatter(const std::string& pattern);

} // namespace vonnel
