#pragma once

#include "models/database.h"

#include <QTemporaryDir>
#include <memory>

namespace vonnel::test {

// A fresh database file in a temporary folder, made the process-wide engine, with every table created.
class TempDatabase {
public:
    explicit TempDatabase(bool createTables = true);
    ~TempDatabase();
    QString path() const { return m_path; }
    QString dirPath() const { return m_dir.path(); }
    std::shared_ptr<Engine> engine() const { return m_engine; }
    std::unique_ptr<Session> session() const { return std::make_unique<Session>(m_engine); }

private:
    QTemporaryDir m_dir;
    QString m_path;
    std::shared_ptr<Engine> m_engine;
};

// Replaces DateTime::now() for the lifetime of the object.
class FakeClock {
public:
    explicit FakeClock(DateTime start);
    ~FakeClock();
    void set(DateTime t);
    void advanceSecs(qint64 s);
    DateTime now() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Overwrites a database file, its log and the log's index with bytes no database has, while a session may hold it
// open: the next read fails as on a damaged disk. A failed write fails the calling test.
void makeUnreadable(const QString& path);

} // namespace vonnel::test
