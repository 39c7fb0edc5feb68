#include "models/database.h"
#include "services/campaign_status_retry.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/logging.h"

#include <QtTest>
#include <thread>

using namespace vonnel;

namespace {

qint64 addSendingCampaign(Session& s) {
    s.exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) VALUES ('Spring', 'Hello', "
           "'Body', 'sending', '2025-01-01 00:00:00.000000', '2025-01-01 00:00:00.000000')");
    const qint64 id = s.lastInsertId();
    s.commit();
    return id;
}

QString statusOf(Session& s, qint64 id) {
    auto q = s.query("SELECT status FROM campaigns WHERE id = ?", id);
    return q.next() ? q.toText(0) : QString();
}

} // namespace

// A send's final status that meets a lock is written later on the window's thread; there it never waits longer than
// the window's own short lock wait, whether the retry started there or was handed over from a worker, and whether
// it runs from its timer or from the flush as the program ends.
class TestCampaignStatusRetry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    void retryUnderALockKeepsTheWindowAnswering_data() {
        QTest::addColumn<bool>("fromWorker");
        QTest::newRow("stored on the window's thread") << false;
        QTest::newRow("stored on a worker thread, handed over") << true;
    }
    void retryUnderALockKeepsTheWindowAnswering() {
        QFETCH(bool, fromWorker);
        test::TempDatabase db;
        auto window = db.session();
        const qint64 id = addSendingCampaign(*window);
        auto other = db.session();
        other->begin(); // another program's open write transaction
        other->exec("UPDATE subscribers SET name = name");

        bool stored = true;
        QString error;
        auto store = [&] {
            Session session(db.engine(), 50);
            stored = CampaignStatusRetry::store(session, id, QStringLiteral("sent"), &error);
        };
        if (fromWorker) {
            std::thread worker(store);
            worker.join();
            // The retry's timer lives on the window's thread: it arrives there through the event loop.
            QVERIFY(CampaignStatusRetry::is_pending(id));
            QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        } else {
            store();
        }
        QVERIFY(!stored);
        QCOMPARE(error, QStringLiteral("Another program is using the database file. Please try again in a moment."));
        QVERIFY(CampaignStatusRetry::is_pending(id));

        // A timer's attempt and the flush at the end each give up after the short wait while the lock holds, not
        // after the long one every other connection waits: measured by the program's own log stamps of each attempt,
        // the window never stops answering for more than about twice the short wait.
        const int longWait = db.engine()->busyTimeoutMs();
        QVERIFY(longWait >= 10 * GUI_THREAD_LOCK_WAIT_MS);
        test::LogCapture log;
        QTest::qWait(CampaignStatusRetry::RETRY_INTERVAL_MS + 300);
        WriteRetry::flush_pending();
        const QList<qint64> attempts =
            log.msBetween(QStringLiteral("Trying again to store"), QStringLiteral("still cannot be stored"));
        QVERIFY2(attempts.size() >= 2, qPrintable(log.lines().join(QLatin1Char('\n')))); // the timer's and the flush's
        for (const qint64 ms : attempts)
            QVERIFY2(ms >= 0 && ms < 2 * GUI_THREAD_LOCK_WAIT_MS, qPrintable(QString::number(ms)));
        QVERIFY(CampaignStatusRetry::is_pending(id));
        QCOMPARE(statusOf(*window, id), QStringLiteral("sending"));

        // Once the lock is gone the flush writes it at once.
        other->rollback();
        WriteRetry::flush_pending();
        QCOMPARE(statusOf(*window, id), QStringLiteral("sent"));
        QVERIFY(!CampaignStatusRetry::is_pending(id));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

QTEST_GUILESS_MAIN(TestCampaignStatusRetry)
#include "test_campaign_status_retry.moc"
