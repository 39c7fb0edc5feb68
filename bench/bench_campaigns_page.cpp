// The Campaigns page and the send dialog on large data. Targets: the page loads 5,000 campaigns in under 300 ms;
// the send dialog counts the recipients among 100,000 consenting subscribers in under 200 ms. With a nonprofit's
// few years of history (220 sent campaigns of 2,000 delivery rows each, events on them, a few failed, cut short
// and recurring runs): the page's refresh under 100 ms, and the Analytics page's refresh of its 30 days under its
// own 300 ms.
#include "bench_timing.h"
#include "models/campaign.h"
#include "models/database.h"
#include "services/credential_store.h"
#include "services/rate_limiter.h"
#include "support/memory_keychain.h"
#include "support/temp_database.h"
#include "ui/analytics/analytics_dashboard.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "utils/logging.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>

using namespace vonnel;

namespace {

// Leaves the timer running, and keeps fractions of a millisecond by starting from nanoseconds.
double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// Four years of a nonprofit's letters: a sent campaign about every week, each to 2,000 of its 20,000 subscribers,
// with what became of each message (delivered, opened, clicked, bounced, refused) and the provider's events on them.
// A few runs failed or were cut short, three campaigns recur. Returns the number of delivery rows.
qint64 seedHistory(Session& s, int campaigns, int rowsEach) {
    // A generator of its own with a fixed seed, so the history doesn't depend on what else the
    // program has drawn.
    std::mt19937_64 rng(20261217);
    const auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    // rowsEach must not exceed this number, because each campaign takes its recipients from the
    // front of a list of this length.
    constexpr int SUBSCRIBERS = 20000;
    const DateTime now = DateTime::now();
    const QString stamp = now.toDbString();
    // Every ninth subscriber is without consent, yet may still receive letters below, since
    // recipients are drawn from all ids.
    for (int i = 0; i < SUBSCRIBERS; ++i)
        s.exec("INSERT INTO subscribers (email, name, consent_given, consent_date, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               QStringLiteral("%1.%2@example.org").arg(QString::fromUtf8(bench::FIRST_NAMES[i % 10]).toLower()).arg(i),
               QStringLiteral("%1 %2").arg(QString::fromUtf8(bench::FIRST_NAMES[pick(10)]),
                                           QString::fromUtf8(bench::LAST_NAMES[pick(8)])),
               i % 9 != 0, stamp, stamp, stamp);
    std::vector<int> people(SUBSCRIBERS);
    // Ids 1 to 20,000, as a new database assigns them in insertion order.
    std::iota(people.begin(), people.end(), 1);
    qint64 rows = 0;
    for (int c = 0; c < campaigns; ++c) {
        // Weekly, oldest first, at a random hour of the day.
        const DateTime sent = now.addDays(-7 * qint64(campaigns - c)).addSecs(qint64(pick(12 * 3600)));
        // One run in forty failed part-way (rows left queued), one in thirty was refused in part.
        const bool cut = c % 40 == 17;
        // With 220 campaigns, cut holds for c = 17, 57, 97, 137, 177 and 217, and those are stored
        // as "failed". A campaign is created two days before it is sent.
        s.exec("INSERT INTO campaigns (name, subject, body, from_email, status, sent_at, created_at, updated_at) "
               "VALUES (?, ?, '<p>x</p>', 'news@example.org', ?, ?, ?, ?)",
               QStringLiteral("Letter %1 – %2").arg(c + 1).arg(QString::fromUtf8(bench::LAST_NAMES[c % 8])),
               QStringLiteral("News for {{first_name}} %1").arg(c + 1), cut ? "failed" : "sent", sent, sent.addDays(-2),
               sent);
        // Taken before the insert into scheduled_campaigns, which would replace the last id.
        const qint64 id = s.lastInsertId();
        // With 220 campaigns this picks c = 5, 75, 145 and 215. Each has a run behind it and the
        // next one due in three days.
        if (c % 70 == 5) // a recurring campaign between its runs
            s.exec("INSERT INTO scheduled_campaigns (campaign_id, scheduled_time, timezone, recurrence_type, status, "
                   "is_active, last_executed_at, created_at, updated_at) VALUES (?, ?, 'UTC', 'weekly', 'pending', 1, "
                   "?, ?, ?)",
                   id, now.addDays(3), sent, sent, sent);
        // Shuffled again for each campaign. Taking the first rowsEach entries then gives a new
        // random group in which nobody appears twice.
        std::shuffle(people.begin(), people.end(), rng);
        for (int r = 0; r < rowsEach; ++r) {
            const int who = people[size_t(r)];
            // Twenty messages a second: rows 0 to 19 share the starting second, and row 1,999 goes
            // out 99 seconds later.
            const DateTime at = sent.addSecs(r / 20);
            // Decides the outcome in thousandths, lowest band first: 12 bounced, 4 failed, 24
            // still "sent", 220 opened, 40 clicked, and the other 700 keep "delivered". In a cut
            // run the last quarter of the rows, from row 1,500 of 2,000, is queued whatever the
            // roll.
            const int roll = pick(1000);
            QString status = QStringLiteral("delivered");
            std::optional<QString> error;
            if (cut && r >= rowsEach * 3 / 4)
                status = QStringLiteral("queued");
            else if (roll < 12) {
                status = QStringLiteral("bounced");
                // Rolls 0 to 7 name a missing address and 8 to 11 a full mailbox, so both
                // permanent and passing reasons occur.
                error = roll < 8 ? QStringLiteral("550 5.1.1 The email account does not exist")
                                 : QStringLiteral("552 5.2.2 Mailbox full");
            } else if (roll < 16) {
                status = QStringLiteral("failed");
                // Rolls 12 and 13 are a temporary refusal, 14 and 15 an unknown user.
                error = roll < 14 ? QStringLiteral("451 4.7.1 Greylisted, try again later")
                                  : QStringLiteral("550 5.1.1 User unknown");
            } else if (roll < 40)
                status = QStringLiteral("sent");
            else if (roll < 260)
                status = QStringLiteral("opened");
            else if (roll < 300)
                status = QStringLiteral("clicked");
            // Queued and failed rows never left, so they get no message id, no sent_at and,
            // further down, no events.
            const bool wentOut = status != QLatin1String("queued") && status != QLatin1String("failed");
            // Up to five days after sending. The newest campaign starts at least six and a half
            // days ago, so even its latest event lies in the past and a range ending now includes
            // it.
            const DateTime last = at.addSecs(qint64(pick(5 * 24 * 3600)));
            s.exec("INSERT INTO delivery_logs (campaign_id, subscriber_id, sendgrid_message_id, status, timestamp, "
                   "error_message, created_at, updated_at, sent_at, sent_account) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                   "'sendgrid:bench')",
                   id, who, wentOut ? std::optional<QString>(QStringLiteral("sg%1.%2").arg(id).arg(who)) : std::nullopt,
                   status, wentOut ? last : at, error, sent, last, wentOut ? OptDateTime(at) : std::nullopt);
            ++rows;
            if (!wentOut)
                continue;
            // The same text as in the row above, so an event can be matched by message id as well
            // as by campaign and subscriber.
            const QString message = QStringLiteral("sg%1.%2").arg(id).arg(who);
            const QString email = QStringLiteral("p%1@example.org").arg(who);
            // The event id joins campaign, subscriber and type. It is unique because a subscriber
            // occurs once in a campaign and each type is written at most once for a row: a click
            // by subscriber 7 in campaign 3 is ev3.7.click.
            const auto event = [&](const char* type, const DateTime& when) {
                s.exec("INSERT INTO email_events (campaign_id, subscriber_id, event_type, event_timestamp, email, "
                       "sg_event_id, sg_message_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       id, who, QString::fromLatin1(type), when, email,
                       QStringLiteral("ev%1.%2.%3").arg(id).arg(who).arg(QString::fromLatin1(type)), message, when,
                       when);
            };
            event("processed", at);
            // A bounced message was processed but never delivered, so it has just these two
            // events.
            if (status == QLatin1String("bounced")) {
                event("bounce", at.addSecs(30));
                continue;
            }
            // A row still at "sent" stops at "processed".
            if (status != QLatin1String("sent"))
                event("delivered", at.addSecs(20));
            // A click implies an open. A delivered row therefore has two events, an opened one
            // three and a clicked one four, the click 40 seconds after the open.
            if (status == QLatin1String("opened") || status == QLatin1String("clicked"))
                event("open", last);
            if (status == QLatin1String("clicked"))
                event("click", last.addSecs(40));
        }
        // One commit per campaign keeps a transaction to one letter's rows and events.
        s.commit();
    }
    // A file of the version before the run column has none to fill: its rows are runs of their own there too.
    bool hasRunColumn = false;
    {
        // Asks SQLite for the table's columns, because an update that names a missing column would
        // fail.
        auto q = s.query("SELECT count(*) FROM pragma_table_info('delivery_logs') WHERE name = 'run_started_at'");
        hasRunColumn = q.next() && q.toInt(0) > 0;
    }
    // created_at holds the campaign's sending time in all its rows, so the rows of one campaign
    // form a single run.
    if (hasRunColumn)
        s.exec("UPDATE delivery_logs SET run_started_at = created_at");
    s.commit();
    // Refreshes the planner's statistics once the tables are full, before anything is timed.
    s.execScript("ANALYZE");
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    constexpr int CAMPAIGNS = 5000;
    constexpr int SUBSCRIBERS = 100000;
    test::TempDatabase db;
    auto session = db.session();

    const QString now = DateTime::now().toDbString();
    const char* statuses[] = {"draft", "scheduled", "sending", "sent", "failed"};
    // The five statuses take turns, which gives 1,000 campaigns of each.
    for (int i = 0; i < CAMPAIGNS; ++i)
        session->exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) "
                      "VALUES (?, ?, '<p>x</p>', ?, ?, ?)",
                      QStringLiteral("Campaign %1").arg(i), QStringLiteral("News from {{organization_name}} %1").arg(i),
                      statuses[i % 5], now, now);
    // All 100,000 have given consent, so the send dialog has all of them to count.
    for (int i = 0; i < SUBSCRIBERS; ++i)
        session->exec("INSERT INTO subscribers (email, name, tags, consent_given, consent_date, created_at, "
                      "updated_at) VALUES (?, NULL, '', 1, ?, ?, ?)",
                      QStringLiteral("person%1@example.org").arg(i), now, now, now);
    session->commit();

    QElapsedTimer t;
    t.start();
    // Building and refreshing are timed apart, each once, and both must stay under 300 ms.
    CampaignListView view(*session);
    const double buildMs = msSince(t);
    t.restart();
    view.refresh();
    const double refreshMs = msSince(t);
    std::printf("campaign page with %d campaigns: built %.1f ms, refresh %.1f ms (target < 300 ms)\n", CAMPAIGNS,
                buildMs, refreshMs);

    // Declared outside the block so that it outlives the query, which is closed before the dialog
    // is timed.
    std::optional<Campaign> campaign;
    {
        auto q = session->query("SELECT id FROM campaigns WHERE status = 'draft' LIMIT 1");
        // A row is certain here, since every fifth campaign is a draft. The object is filled by
        // hand and takes only its id from the database.
        q.next();
        Campaign c;
        c.id = q.toInt(0);
        c.set_name(QStringLiteral("Bench"));
        c.set_subject(QStringLiteral("Hello"));
        c.set_body(QStringLiteral("<p>x</p>"));
        campaign = c;
    }
    t.restart();
    // The constructor is the measured work: the recipient list is read right after it, with no
    // event loop in between.
    SendCampaignDialog dialog(*session, *campaign, nullptr, std::make_shared<RateLimiter>(), std::nullopt);
    const double dialogMs = msSince(t);
    std::printf("send dialog counting %zu recipients: %.1f ms (target < 200 ms)\n", dialog.recipient_ids().size(),
                dialogMs);
    // Later sections can only turn ok to false, so a miss here stays a miss to the end.
    bool ok = refreshMs < 300 && buildMs < 300 && dialogMs < 200;

    // The same page over years of history.
    {
        // A database of its own, so the 5,000 short campaigns above don't mix with the history.
        test::TempDatabase history;
        auto hs = history.session();
        constexpr int SENT_CAMPAIGNS = 220;
        std::printf("building the history: %d campaigns of 2,000 delivery rows, their events...\n", SENT_CAMPAIGNS);
        const qint64 rows = seedHistory(*hs, SENT_CAMPAIGNS, 2000);
        const qint64 events = hs->scalarInt("SELECT count(*) FROM email_events").value_or(0);
        std::printf("built: %lld delivery rows, %lld events\n", static_cast<long long>(rows),
                    static_cast<long long>(events));
        // Collects the two history figures with fixed limits. They join ok at the end of this
        // block, while the two comparisons with an empty file change ok directly.
        bench::MedianTargets targets;
        CampaignListView page(*hs);
        targets.report("campaign page refresh with the history", bench::measure([&] { page.refresh(); }, 15), 100);
        // Against the same page on an empty file in the same run: within 50 ms of it.
        {
            test::TempDatabase empty;
            auto es = empty.session();
            CampaignListView bare(*es);
            // The two pages take turns, so a busy moment of the machine falls on both. The first
            // function is the reference on the empty file, the second the page with the history,
            // and each does its own timing.
            const std::optional<bench::Paired> p = bench::alternate(
                12,
                [&] {
                    QElapsedTimer t;
                    t.start();
                    bare.refresh();
                    return msSince(t);
                },
                [&] {
                    QElapsedTimer t;
                    t.start();
                    page.refresh();
                    return msSince(t);
                });
            // The difference of the medians is what the history adds, apart from the fixed cost of
            // drawing the page. With 30 ms on the history and 12 ms on the empty file it would be
            // 18 ms.
            const double over = p->ours.median - p->reference.median;
            std::printf("campaign page refresh with the history %.1f ms, on an empty file %.1f ms: %.1f ms more "
                        "(target <= 50 ms) %s\n",
                        p->ours.median, p->reference.median, over, over <= 50 ? "ok" : "MISSED");
            ok = ok && over <= 50;
        }
        // The first click on Campaigns builds the page, which reads every account.
        {
            // Another empty file, used this time to compare building the page. Each round
            // constructs a new page on either side.
            test::TempDatabase empty;
            auto es = empty.session();
            const std::optional<bench::Paired> p = bench::alternate(
                8,
                [&] {
                    QElapsedTimer t;
                    t.start();
                    CampaignListView bare(*es);
                    // The time is read before the page goes out of scope, so destroying it is not
                    // counted.
                    return msSince(t);
                },
                [&] {
                    QElapsedTimer t;
                    t.start();
                    CampaignListView built(*hs);
                    return msSince(t);
                });
            const double over = p->ours.median - p->reference.median;
            std::printf("campaign page built with the history %.1f ms, on an empty file %.1f ms: %.1f ms more "
                        "(target <= 50 ms) %s\n",
                        p->ours.median, p->reference.median, over, over <= 50 ? "ok" : "MISSED");
            ok = ok && over <= 50;
        }
        // Set this variable to the path of a database file to time the same page on it. The
        // results are printed only and don't affect the exit code.
        if (const QString file = qEnvironmentVariable("BENCH_CAMPAIGNS_FILE"); !file.isEmpty()) {
            Session fs(std::make_shared<Engine>(QStringLiteral("sqlite:///") + file, false));
            CampaignListView onFile(fs);
            const bench::Figure f = bench::measure([&] { onFile.refresh(); }, 10);
            // Here the page is destroyed inside the measured function, so its teardown counts,
            // unlike in the comparison above.
            const bench::Figure b = bench::measure([&] { CampaignListView built(fs); }, 5);
            std::printf("campaign page on %s: refresh median %.1f ms, worst %.1f ms; built median %.1f ms, worst "
                        "%.1f ms\n",
                        qPrintable(file), f.median, f.worst, b.median, b.worst);
        }
        auto keychain = std::make_shared<test::MemoryKeychain>();
        CredentialStore credentials(keychain);
        credentials.store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.bench"));
        // The dashboard is given the address of the credential store, which must therefore be
        // declared before it and outlive it.
        AnalyticsDashboard analytics(*hs, nullptr, &credentials);
        const bench::Figure whole = bench::measure(
            [&] {
                // The oldest campaign was sent up to 7 × 220 = 1,540 days ago, and 7 × 222 = 1,554
                // days leave two weeks to spare.
                analytics.set_date_range(DateTime::now().addDays(-7 * (SENT_CAMPAIGNS + 2)), DateTime::now());
                analytics.refresh_metrics(false);
            },
            5);
        std::printf("analytics refresh over the whole history: median %.1f ms, worst %.1f ms\n", whole.median,
                    whole.worst);
        // Four campaigns were sent in this range, nominally 7, 14, 21 and 28 days ago, so about
        // 8,000 delivery rows. One of them is the cut run c = 217 with its 500 queued rows.
        targets.report("analytics refresh over its default 30 days",
                       bench::measure(
                           [&] {
                               analytics.set_date_range(DateTime::now().addDays(-30), DateTime::now());
                               analytics.refresh_metrics(false);
                           },
                           10),
                       300);
        ok = ok && targets.met();
    }
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    // Exit code 1 if any target of either database was missed.
    return ok ? 0 : 1;
}
