/*
 * Checks how MetricsCache stores, serves, expires and drops its entries, and how
 * CacheInvalidationHandler clears or refills them when events arrive. A fake clock moves time
 * forward, so expiry is tested to the second without waiting. Each test builds a Fixture with one
 * sent campaign that has a single open, then adds opens behind the cache's back: an old count
 * means the entry was served, a new one means it was recalculated. Stored rows are counted through
 * a second session, which sees committed data only.
 */
#include "analytics/metrics_cache.h"
#include "support/delivery_rows.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/json_writer.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;
using namespace vonnel::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const DateTime T0 = DateTime::fromParts(2026, 4, 1, 9, 0, 0);

struct Fixture {
    // Declared first, so that T0 is already the current time when the database and the campaigns
    // are set up.
    FakeClock clock{T0};
    TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    qint64 campaign = 0;
    int n = 0;

    Fixture() {
        campaign = addCampaign(*s, u"Spring appeal"_s, u"sent"_s, T0);
        addCampaign(*s, u"Draft"_s, u"draft"_s);
        addCampaign(*s, u"Queued"_s, u"scheduled"_s);
        addCampaign(*s, u"Old"_s, u"cancelled"_s);
        openBy(u"a@x.org"_s, u"sim_00aa"_s); // simulated: still counted by the cache
        s->commit();
    }
    // Adds an open but does not commit; the caller does. Without an id it numbers one itself, so
    // repeated calls get different ids.
    void openBy(const QString& email, const std::optional<QString>& id = std::nullopt) {
        addEvent(*s, campaign, u"open"_s, T0, email, id ? id : QStringLiteral("poll_%1").arg(++n));
    }
    // Counts cache rows from a new session, so uncommitted ones do not show. If the query yields
    // no value the result is -1, which no expected count equals.
    qint64 rows(const char* where = "1") const {
        auto other = db.session();
        return other->scalarInt((std::string("SELECT count(*) FROM metrics_cache WHERE ") + where).c_str())
            .value_or(-1);
    }
};

} // namespace

class TestMetricsCache : public QObject {
    Q_OBJECT

private slots:
    // A stricter level could drop the hit and miss messages that hitExpiryAndRefresh looks for.
    void initTestCase() { setup_logging(u"DEBUG"_s); }

    void hitExpiryAndRefresh() {
        Fixture f;
        QCOMPARE(f.s->scalarInt("SELECT count(*) FROM sqlite_master WHERE name = 'metrics_cache'"), 0);
        LogCapture log;
        MetricsCache cache(*f.s);
        QCOMPARE(cache.get_campaign_metrics(f.campaign).opens, 1);
        QVERIFY(log.contains(u"Cache miss for campaign %1 metrics, calculating"_s.arg(f.campaign)));
        QCOMPARE(f.rows(), 1); // committed: another session sees it

        f.openBy(u"b@x.org"_s);
        f.s->commit();
        // One second before the 300 s lifetime ends the old count of 1 is still served, though two
        // opens are stored.
        f.clock.advanceSecs(299);
        QCOMPARE(cache.get_campaign_metrics(f.campaign).opens, 1);
        QVERIFY(log.contains(u"Cache hit for campaign %1 metrics"_s.arg(f.campaign)));
        // Passing true skips the live entry, recalculates and writes the result back with a new
        // lifetime.
        QCOMPARE(cache.get_campaign_metrics(f.campaign, true).opens, 2);

        f.openBy(u"c@x.org"_s);
        f.s->commit();
        // Rewritten at T0+299 s: due at T0+599 s exactly, which is neither served nor cleaned up.
        f.clock.set(T0.addSecs(599));
        QCOMPARE(cache.cleanup_expired(), 0);
        QCOMPARE(cache.get_cache_stats().value(u"active_entries"_s), 1);
        QCOMPARE(cache.get_campaign_metrics(f.campaign).opens, 3);
        QCOMPARE(f.rows(), 1); // overwritten in place, never a second row

        // The entry rewritten at T0+599 s was due at T0+899 s; it is now T0+900 s. refresh_all
        // drops the expired entry instead of recalculating it, hence 0 refreshed and no rows left.
        f.clock.advanceSecs(301);
        QCOMPARE(cache.refresh_all(), 0);
        QCOMPARE(f.rows(), 0);
    }

    void storedFormAndSummary() {
        Fixture f;
        MetricsCache cache(*f.s);
        CampaignMetrics m;
        m.campaign_id = 7;
        m.processed = 10;
        m.delivered = 9;
        m.unique_opens = 4;
        m.unsubscribes = 1;
        const QString text = MetricsCache::_serialize_campaign_metrics(m);
        QCOMPARE(text, uR"({"campaign_id": 7, "processed": 10, "delivered": 9, "dropped": 0, "deferred": 0, )"
                       uR"("bounces": 0, "opens": 0, "unique_opens": 4, "clicks": 0, "unique_clicks": 0, )"
                       uR"("spam_reports": 0, "unsubscribes": 1})"_s);
        QCOMPARE(MetricsCache::_deserialize_campaign_metrics(text).unique_opens, 4);
        // Broken text and valid JSON that lacks fields both throw, so a partial entry is not read
        // as zeros.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, MetricsCache::_deserialize_campaign_metrics(u"not json"_s));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, MetricsCache::_deserialize_campaign_metrics(u"{\"opens\": 1}"_s));

        // A quarter second past T0 shows that calculated_at keeps six fractional digits.
        f.clock.set(T0.addMicros(250000));
        const OrderedJson summary = cache.get_dashboard_summary();
        const QString expected = uR"({"total_subscribers": 0, "total_campaigns": 4, "active_campaigns": 2, )"
                                 uR"("calculated_at": "2026-04-01T09:00:00.250000"})"_s;
        QCOMPARE(JsonWriter::dumps(summary), expected);
        addCampaign(*f.s, u"Another draft"_s, u"draft"_s);
        f.s->commit();
        // The summary outlives 59 s, so the new draft and a new calculated_at do not show yet. At
        // 61 s it is recalculated, and the draft lifts active_campaigns from 2 to 3: drafts count
        // as active.
        f.clock.advanceSecs(59);
        QCOMPARE(JsonWriter::dumps(cache.get_dashboard_summary()), expected); // parsed back from the cache
        f.clock.advanceSecs(2);
        QCOMPARE(cache.get_dashboard_summary().find(u"active_campaigns"_s)->toInteger(), 3);
    }

    void lifetimeAndStats() {
        Fixture f;
        MetricsCache cache(*f.s);
        const QMap<QString, qint64> empty = cache.get_cache_stats();
        QCOMPARE(empty.size(), 6);
        for (auto it = empty.begin(); it != empty.end(); ++it)
            QCOMPARE(it.value(), 0);

        // A lifetime of 0 stands for the default: written at 09:00, the entry expires at 09:05.
        cache._set_cache(CacheType::CAMPAIGN_METRICS, u"k"_s, u"{}"_s, 0);
        QCOMPARE(f.rows("expires_at = '2026-04-01 09:05:00.000000'"), 1);
        cache._set_cache(CacheType::DASHBOARD_SUMMARY, u"dashboard_summary"_s, u"{}"_s, 10);
        f.clock.advanceSecs(11);
        const QMap<QString, qint64> stats = cache.get_cache_stats();
        QCOMPARE(stats.value(u"total_entries"_s), 2);
        QCOMPARE(stats.value(u"expired_entries"_s), 1);
        QCOMPARE(stats.value(u"active_entries"_s), 1);
        QCOMPARE(stats.value(u"campaign_metrics"_s), 1);
        QCOMPARE(stats.value(u"dashboard_summary"_s), 1);
        QCOMPARE(stats.value(u"date_range_metrics"_s), 0);
        // After 11 s the 10 s entry is no longer served, although its row still exists and is
        // counted in the statistics.
        QVERIFY(!cache._get_from_cache(CacheType::DASHBOARD_SUMMARY, u"dashboard_summary"_s));
        cache.invalidate_all();
        QCOMPARE(f.rows(), 0);
    }

    void invalidationHandler_data() {
        QTest::addColumn<QString>("eventType");
        QTest::addColumn<bool>("summaryRemoved");
        QTest::newRow("open") << u"open"_s << false;
        QTest::newRow("click") << u"click"_s << false;
        QTest::newRow("delivered") << u"delivered"_s << true;
        QTest::newRow("bounce") << u"bounce"_s << true;
        QTest::newRow("unsubscribe") << u"unsubscribe"_s << true;
    }
    void invalidationHandler() {
        QFETCH(QString, eventType);
        QFETCH(bool, summaryRemoved);
        Fixture f;
        MetricsCache cache(*f.s);
        CacheInvalidationHandler handler(cache);
        cache.get_campaign_metrics(f.campaign);
        // A second cached campaign shows that the handler drops only the one named in the event.
        cache.get_campaign_metrics(f.campaign + 1);
        cache.get_dashboard_summary();
        handler.on_email_event(eventType, f.campaign);
        // The fixture's campaign is the first in a new database, so its id is 1 and its key
        // "campaign_1".
        QCOMPARE(f.rows("cache_key = 'campaign_1'"), 0);
        QCOMPARE(f.rows("cache_key = 'campaign_2'"), 1);
        QCOMPARE(f.rows("cache_type = 'dashboard_summary'"), summaryRemoved ? 0 : 1);
    }

    void campaignSentPrecalculates() {
        Fixture f;
        MetricsCache cache(*f.s);
        CacheInvalidationHandler handler(cache);
        cache.get_campaign_metrics(f.campaign);
        cache.get_dashboard_summary();
        f.openBy(u"b@x.org"_s);
        f.s->commit();
        // The live entry holds 1 open. The handler must replace it with a new calculation, not
        // merely delete it, so that the direct read below finds 2. The summary is only removed.
        handler.on_campaign_sent(f.campaign);
        QCOMPARE(f.rows("cache_type = 'dashboard_summary'"), 0);
        QCOMPARE(MetricsCache::_deserialize_campaign_metrics(
                     *cache._get_from_cache(CacheType::CAMPAIGN_METRICS, u"campaign_1"_s))
                     .opens,
                 2);
    }

    // The caller's uncommitted rows stay the caller's to commit or roll back.
    void pendingWorkOfCallerIsNotCommitted() {
        Fixture f;
        MetricsCache cache(*f.s);
        addSubscriber(*f.s, u"pending@x.org"_s);
        // The insert has opened a transaction on the session the cache shares. The cache calls
        // that follow must neither commit nor end it.
        QVERIFY(f.s->inTransaction());
        cache.get_campaign_metrics(f.campaign);
        cache.get_dashboard_summary();
        cache.invalidate_campaign(f.campaign);
        cache.cleanup_expired();
        QVERIFY(f.s->inTransaction());
        QCOMPARE(f.db.session()->scalarInt("SELECT count(*) FROM subscribers"), 0);
        // Inside the caller's transaction the cache still reads what it wrote.
        QVERIFY(cache._get_from_cache(CacheType::DASHBOARD_SUMMARY, u"dashboard_summary"_s));
        f.s->rollback();
        QCOMPARE(f.db.session()->scalarInt("SELECT count(*) FROM subscribers"), 0);
        // The table went with the rollback; the next use makes it again.
        QCOMPARE(cache.get_campaign_metrics(f.campaign).opens, 1);
        // With no transaction of the caller open, the cache commits its own write and another
        // session sees the row.
        QCOMPARE(f.rows(), 1);
    }
};

QTEST_GUILESS_MAIN(TestMetricsCache)
#include "test_metrics_cache.moc"
