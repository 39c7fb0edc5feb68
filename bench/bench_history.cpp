// Years of history, whatever wrote it. Three years of weekly campaigns to 20,000 subscribers (about 3.1 million
// delivery rows and 4.2 million events), and a file of the version before runs were kept (1,000,000 delivery rows)
// upgraded by this one. Each figure is set against the same step on an empty file, so the targets hold on a slower
// machine too:
// - Analytics: no step holds the window's thread more than 100 ms beyond the empty file's (the page's start,
//   Refresh over 365 days and over the whole history, one step of a date field);
// - the Campaigns page's refresh within 50 ms of the empty file's, on the history and on the upgraded file, and the
//   upgraded file's within 1.5 times that of the same rows written by this version (its rows keep their runs);
// - the upgrade of the older file is timed and told.
#include "bench_timing.h"
#include "models/database.h"
#include "services/credential_store.h"
#include "support/memory_keychain.h"
#include "support/temp_database.h"
#include "ui/analytics/analytics_dashboard.h"
#include "ui/campaigns/campaign_list_view.h"
#include "utils/logging.h"

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <cstdio>

using namespace vonnel;

namespace {

constexpr int SUBSCRIBERS = 20000;
constexpr int WEEKS = 156;

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// Subscribers, and campaigns sent weekly back from now; every fortieth run was cut short.
void seedCampaigns(Session& s, int subscribers, int campaigns, int daysApart) {
    const QString stamp = DateTime::now().toDbString();
    s.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
           "INSERT INTO subscribers (email, name, consent_given, consent_date, created_at, updated_at) "
           "SELECT 'member' || i || '@example.org', 'Member ' || i, i % 9 <> 0, ?, ?, ? FROM n",
           subscribers, stamp, stamp, stamp);
    s.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
           "INSERT INTO campaigns (name, subject, body, from_email, status, sent_at, created_at, updated_at) "
           "SELECT 'Letter ' || i, 'News ' || i, '<p>x</p>', 'news@example.org', CASE WHEN i % 40 = 17 THEN 'failed' "
           "ELSE 'sent' END, strftime('%Y-%m-%d %H:%M:%f000', 'now', '-' || ((? - i) * ?) || ' days'), ?, ? FROM n",
           campaigns, campaigns, daysApart, stamp, stamp);
    s.commit();
}

void dropRunSummary(Session& s) {
    s.execScript("DROP TRIGGER delivery_run_counts_insert; DROP TRIGGER delivery_run_counts_update; DROP TRIGGER "
                 "delivery_run_counts_delete; DROP TABLE delivery_run_counts");
}

// One row per campaign and subscriber as a send leaves it, and the provider's events on them. runColumn: the file
// keeps runs (a new file); else it is an older one's, without the column.
void seedDeliveries(Session& s, bool runColumn, bool events, int perCampaign) {
    // The run summary is made once from the rows, as the upgrade makes it, rather than row by row.
    dropRunSummary(s);
    const std::string run = runColumn ? ", run_started_at" : "";
    const std::string runValue = runColumn ? ", c.sent_at" : "";
    // What became of each message, the same on every run of the bench.
    const std::string sql =
        "INSERT INTO delivery_logs (campaign_id, subscriber_id, sendgrid_message_id, status, timestamp, error_message, "
        "created_at, updated_at, sent_at, sent_account" +
        run +
        ") SELECT c.id, s.id, 'sg' || c.id || '.' || s.id, r.status, c.sent_at, r.error, "
        // Queued as the send began, microseconds apart.
        "substr(c.sent_at, 1, 20) || printf('%06d', s.id), c.sent_at, CASE WHEN r.status IN ('failed', 'queued') THEN "
        "NULL ELSE c.sent_at END, "
        "'sendgrid:bench'" +
        runValue +
        " FROM campaigns c JOIN subscribers s ON s.id <= ? JOIN (SELECT 0 AS lo, 12 AS hi, 'bounced' AS status, '550 "
        "5.1.1 The email account does not exist' AS error UNION ALL SELECT 12, 16, 'failed', '451 4.7.1 Greylisted' "
        "UNION ALL SELECT 16, 30, 'sent', NULL UNION ALL SELECT 30, 110, 'clicked', NULL UNION ALL SELECT 110, 350, "
        "'opened', NULL UNION ALL SELECT 350, 1000, 'delivered', NULL) r ON (c.id * 7919 + s.id * 104729) % 1000 "
        ">= r.lo AND (c.id * 7919 + s.id * 104729) % 1000 < r.hi ORDER BY c.id, s.id";
    s.exec(sql.c_str(), perCampaign);
    // A run cut short left its last quarter queued.
    s.exec("UPDATE delivery_logs SET status = 'queued', sent_at = NULL, error_message = NULL, sendgrid_message_id = "
           "NULL WHERE campaign_id IN (SELECT id FROM campaigns WHERE status = 'failed') AND subscriber_id > ?",
           perCampaign * 3 / 4);
    s.commit();
    if (runColumn)
        create_all_tables(s);
    if (!events)
        return;
    for (const char* type : {"delivered", "open", "click"}) {
        const std::string which = std::string(type) == "delivered" ? "('delivered', 'opened', 'clicked')"
                                  : std::string(type) == "open"    ? "('opened', 'clicked')"
                                                                   : "('clicked')";
        const std::string events =
            "INSERT INTO email_events (campaign_id, subscriber_id, event_type, event_timestamp, email, sg_event_id, "
            "sg_message_id, created_at, updated_at) SELECT d.campaign_id, d.subscriber_id, '" +
            std::string(type) +
            "', strftime('%Y-%m-%d %H:%M:%f000', d.sent_at, '+' || (d.subscriber_id % 7200) || ' seconds'), "
            "'member' || d.subscriber_id || '@example.org', 'ev' || d.id || '" +
            type + "', d.sendgrid_message_id, d.sent_at, d.sent_at FROM delivery_logs d WHERE d.status IN " + which;
        s.execScript(events.c_str());
        s.commit();
    }
}

// The longest the window's thread was held by one event, from work() until the page says the cards are done.
double longestHold(AnalyticsDashboard& page, const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    double longest = msSince(t);
    QElapsedTimer wait;
    wait.start();
    while (page.refreshing() && wait.elapsed() < 120000) {
        t.restart();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, msSince(t));
        QThread::msleep(1);
    }
    return longest;
}

struct PageFigures {
    double start = 0;
    double year = 0;
    double whole = 0;
    double step = 0;
    double yearReady = 0; // from Refresh until the cards show the year
    double campaigns = 0;
};

PageFigures measurePages(Session& s) {
    PageFigures f;
    auto keychain = std::make_shared<test::MemoryKeychain>();
    CredentialStore credentials(keychain);
    credentials.store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.bench"));
    std::unique_ptr<AnalyticsDashboard> page;
    {
        QElapsedTimer t;
        t.start();
        page = std::make_unique<AnalyticsDashboard>(s, nullptr, &credentials);
        f.start = msSince(t);
        f.start = std::max(f.start, longestHold(*page, [] {}));
    }
    page->show();
    auto* from = page->findChild<QDateEdit*>(QStringLiteral("fromDate"));
    auto* to = page->findChild<QDateEdit*>(QStringLiteral("toDate"));
    auto* refresh = page->findChild<QPushButton*>(QStringLiteral("refreshButton"));
    const auto range = [&](int days) {
        from->setDate(QDate::currentDate().addDays(-days));
        to->setDate(QDate::currentDate());
        longestHold(*page, [] {});
    };
    range(365);
    QElapsedTimer ready;
    ready.start();
    f.year = longestHold(*page, [&] { refresh->click(); });
    f.yearReady = msSince(ready);
    range(7 * (WEEKS + 2));
    f.whole = longestHold(*page, [&] { refresh->click(); });
    from->setFocus();
    from->setCurrentSection(QDateTimeEdit::DaySection);
    f.step = longestHold(*page, [&] { QTest::keyClick(from, Qt::Key_Up); });
    page.reset();
    CampaignListView campaigns(s);
    f.campaigns = bench::measure([&] { campaigns.refresh(); }, 15).median;
    return f;
}

void print(const char* file, const PageFigures& f) {
    std::printf("%s: analytics start %.1f ms, Refresh 365 days %.1f ms (cards after %.1f ms), whole history %.1f ms, "
                "one date step %.1f ms; campaigns page refresh %.1f ms\n",
                file, f.start, f.year, f.yearReady, f.whole, f.step, f.campaigns);
}

bool within(const char* what, double ours, double empty, double ratio, double slack) {
    const bool met = ours <= empty * ratio + slack;
    std::printf("  %s: %.1f ms against %.1f ms (target <= %.1fx + %.0f ms)%s\n", what, ours, empty, ratio, slack,
                met ? "" : "  MISSED");
    return met;
}

// Makes the file one of the version before runs were kept: no run column, its index or the derived counts.
void makeOlder(Session& s) {
    dropRunSummary(s);
    s.execScript("DROP INDEX ix_delivery_logs_run; DROP INDEX ix_delivery_logs_unsent; ALTER TABLE delivery_logs DROP "
                 "COLUMN run_started_at");
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it comes: the history takes minutes to build
    bool ok = true;

    PageFigures empty;
    {
        test::TempDatabase db;
        auto s = db.session();
        empty = measurePages(*s);
        print("empty file", empty);
    }
    {
        test::TempDatabase db;
        auto s = db.session();
        QElapsedTimer t;
        t.start();
        seedCampaigns(*s, SUBSCRIBERS, WEEKS, 7);
        seedDeliveries(*s, true, true, SUBSCRIBERS);
        s->execScript("ANALYZE");
        std::printf("three-year history built in %.0f s: %lld delivery rows, %lld events\n", msSince(t) / 1000,
                    static_cast<long long>(s->scalarInt("SELECT count(*) FROM delivery_logs").value_or(0)),
                    static_cast<long long>(s->scalarInt("SELECT count(*) FROM email_events").value_or(0)));
        const PageFigures history = measurePages(*s);
        print("three-year history", history);
        ok = within("analytics start", history.start, empty.start, 1, 100) && ok;
        ok = within("analytics Refresh over 365 days", history.year, empty.year, 1, 100) && ok;
        ok = within("analytics Refresh over the whole history", history.whole, empty.whole, 1, 100) && ok;
        ok = within("analytics date step", history.step, empty.step, 1, 100) && ok;
        ok = within("campaigns page refresh", history.campaigns, empty.campaigns, 1, 50) && ok;
    }
    {
        // 500 campaigns of 2,000 rows, written by the version before runs were kept, then opened by this one.
        test::TempDatabase db;
        const QString path = db.path();
        double newFile = 0;
        {
            auto s = db.session();
            seedCampaigns(*s, 2000, 500, 2);
            seedDeliveries(*s, true, false, 2000);
            s->execScript("ANALYZE");
            CampaignListView campaigns(*s);
            newFile = bench::measure([&] { campaigns.refresh(); }, 15).median;
            makeOlder(*s);
            s->commit();
            s->close();
        }
        QElapsedTimer t;
        t.start();
        create_all_tables();
        const double upgrade = msSince(t);
        auto s = db.session();
        const qint64 runs = s->scalarInt("SELECT count(*) FROM (SELECT DISTINCT campaign_id, run_started_at FROM "
                                         "delivery_run_counts)")
                                .value_or(0);
        std::printf("older file of %lld delivery rows upgraded in %.0f ms, %lld runs kept\n",
                    static_cast<long long>(s->scalarInt("SELECT count(*) FROM delivery_logs").value_or(0)), upgrade,
                    static_cast<long long>(runs));
        CampaignListView campaigns(*s);
        const double upgraded = bench::measure([&] { campaigns.refresh(); }, 15).median;
        std::printf("campaigns page refresh: %.1f ms written by this version, %.1f ms upgraded\n", newFile, upgraded);
        ok = within("campaigns page refresh on the upgraded file", upgraded, empty.campaigns, 1, 50) && ok;
        ok = within("campaigns page refresh, upgraded against new", upgraded, newFile, 1.5, 5) && ok;
    }
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return ok ? 0 : 1;
}
