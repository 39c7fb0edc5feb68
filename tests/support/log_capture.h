#pragma once

#include <QStringList>
#include <memory>
#include <spdlog/sinks/base_sink.h>
#include <mutex>

namespace vonnel::test {

// Collects formatted log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& fragment) const;
    void clear();

private:
    struct Sink;
    std::shared_ptr<Sink> m_sink;
};

} // namespace vonnel::test
