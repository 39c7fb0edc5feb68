#include "support/log_capture.h"

#include "utils/logging.h"

namespace vonnel::test {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    QStringList lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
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

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()) { add_log_sink(m_sink); }
LogCapture::~LogCapture() { remove_log_sink(m_sink); }
QStringList LogCapture::lines() const { return m_sink->snapshot(); }
bool LogCapture::contains(const QString& fragment) const {
    for (const QString& l : lines())
        if (l.contains(fragment))
            return true;
    return false;
}
void LogCapture::clear() { m_sink->reset(); }

} // namespace vonnel::test
