/*
 * Registers a spdlog sink with the program's logging for the lifetime of one object and answers
 * questions about the lines it collected. Log calls append under the sink's mutex, and each query
 * works on a snapshot copied under that same mutex, so a line logged while a query runs is not
 * seen by it.
 */
#include "support/log_capture.h"

#include "utils/logging.h"

#include <QDateTime>

namespace vonnel::test {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    QStringList lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // base_sink calls this with mutex_ already held; locking it here again would deadlock.
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        // Trimming drops the line ending that the formatter appends.
        lines << QString::fromUtf8(buf.data(), int(buf.size())).trimmed();
    }
    void flush_() override {}
    QStringList snapshot() {
        std::lock_guard lock(mutex_);
        return lines;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        lines.clear();
    }
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()) {
    add_log_sink(m_sink);
}
LogCapture::~LogCapture() {
    remove_log_sink(m_sink);
}
QStringList LogCapture::lines() const {
    return m_sink->snapshot();
}
bool LogCapture::contains(const QString& fragment) const {
    for (const QString& l : lines())
        if (l.contains(fragment))
            return true;
    return false;
}
QList<qint64> LogCapture::msBetween(const QString& from, const QString& to) const {
    const auto stamp = [](const QString& line) {
        // A stamp such as "2024-01-02 03:04:05,678" is exactly 23 characters long.
        return QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    };
    const QStringList all = lines();
    QList<qint64> out;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!all[i].contains(from))
            continue;
        qint64 ms = -1;
        for (qsizetype j = i + 1; j < all.size(); ++j)
            if (all[j].contains(to)) {
                ms = stamp(all[i]).msecsTo(stamp(all[j]));
                break;
            }
        out << ms;
    }
    return out;
}

void LogCapture::clear() {
    m_sink->reset();
}

} // namespace vonnel::test
