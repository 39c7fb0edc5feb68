#pragma once

#include <QStringList>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

namespace vonnel::test {

// Collects formatted log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& fragment) const;
    // By the stamps the program wrote (not a clock of the test's, which a loaded machine stretches): for every line
    // holding from, the milliseconds to the next line holding to; -1 where none follows.
    QList<qint64> msBetween(const QString& from, const QString& to) const;
    void clear();

private:
    struct Sink;
    std::shared_ptr<Sink> m_sink;
};

} // namespace vonnel::test
