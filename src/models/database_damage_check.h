#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace vonnel {

class Engine;

// Reads the whole database file once, on a thread of its own, after the start: damage that no statement of the day
// would meet (an index page overwritten, pages zeroed at the end) is found all the same, and the start does not
// wait for it. Damage found marks the engine damaged (nothing more is written) and is signalled to the owner's
// thread. Destroying the check stops it.
class DatabaseDamageCheck : public QObject {
    Q_OBJECT
public:
    explicit DatabaseDamageCheck(std::shared_ptr<Engine> engine, QObject* parent = nullptr);
    ~DatabaseDamageCheck() override;
    DatabaseDamageCheck(const DatabaseDamageCheck&) = delete;
    DatabaseDamageCheck& operator=(const DatabaseDamageCheck&) = delete;

    void start();

signals:
    // detail: what SQLite found, for the log.
    void damaged(const QString& detail);
    // The whole file was read (or the check stopped); damaged, when found, came first.
    void finished();

private:
    void run();

    std::shared_ptr<Engine> m_engine;
    std::thread m_thread;
    std::mutex m_dbMutex; // guards m_db against an interrupt while it is closed
    sqlite3* m_db = nullptr;
    std::atomic<bool> m_stopping = false;
};

} // namespace vonnel
