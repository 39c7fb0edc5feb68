#include "support/temp_database.h"

#include <QFile>
#include <QTest>
#include <algorithm>
#include <mutex>

namespace vonnel::test {

TempDatabase::TempDatabase(bool createTables) {
    m_path = m_dir.filePath(QStringLiteral("test.db"));
    m_engine = std::make_shared<Engine>(QStringLiteral("sqlite:///") + m_path, false);
    set_engine_for_testing(m_engine);
    if (createTables)
        create_all_tables();
}

TempDatabase::~TempDatabase() { set_engine_for_testing(nullptr); }

struct FakeClock::State {
    std::mutex mutex;
    DateTime now;
};

FakeClock::FakeClock(DateTime start) : m_state(std::make_shared<State>()) {
    m_state->now = start;
    auto state = m_state;
    DateTime::setClockForTesting([state] {
        std::lock_guard lock(state->mutex);
        return state->now;
    });
}

FakeClock::~FakeClock() { DateTime::setClockForTesting(nullptr); }

void FakeClock::set(DateTime t) {
    std::lock_guard lock(m_state->mutex);
    m_state->now = t;
}

void FakeClock::advanceSecs(qint64 s) {
    std::lock_guard lock(m_state->mutex);
    m_state->now = m_state->now.addSecs(s);
}

DateTime FakeClock::now() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->now;
}

void makeUnreadable(const QString& path) {
    for (const QString& name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        QFile file(name);
        if (!file.exists())
            continue;
        const qint64 size = std::max<qint64>(file.size(), 4096);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(QByteArray(size, 'x')), size);
    }
}

} // namespace vonnel::test
