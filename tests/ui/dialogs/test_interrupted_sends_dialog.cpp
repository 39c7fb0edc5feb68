#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/scheduled_campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "repositories/campaign_repository.h"
#include "services/rate_limiter.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"
#include "ui/dialogs/interrupted_sends_dialog.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/main_window.h"
#include "ui/modal_helper.h"
#include "ui/startup_writers.h"
#include "vonnel_paths.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QtTest>

using namespace vonnel;

namespace {

const DateTime T0 = DateTime::fromParts(2031, 6, 10, 7, 30, 0);

// A file as a killed program leaves it: the Send Now of "Spring appeal" stopped at its 31st message (in doubt),
// and the daily "Morning digest" cut off at its 6th message while its schedule was executing.
struct Killed {
    qint64 appeal = 0;
    qint64 digest = 0;
    qint64 digestRun = 0;
    qint64 appealDoubt = 0;

    explicit Killed(Session& s) {
        std::vector<qint64> subs;
        for (int i = 0; i < 80; ++i) {
            Subscriber sub(QStringLiteral("reader%1@example.org").arg(i));
            sub.give_consent();
            BaseRepository<Subscriber>::insertRecord(s, sub);
            subs.push_back(*sub.id);
        }
        appeal = campaign(s, QStringLiteral("Spring appeal"));
        appealDoubt = rows(s, appeal, subs, 30);
        digest = campaign(s, QStringLiteral("Morning digest"));
        ScheduledCampaign run(digest, T0.addSecs(-3600), QStringLiteral("UTC"), RecurrenceType::DAILY);
        run.set_status(QStringLiteral("executing"));
        run.set_last_executed_at(T0.addSecs(-3600));
        BaseRepository<ScheduledCampaign>::insertRecord(s, run);
        digestRun = *run.id;
        rows(s, digest, subs, 5);
        s.commit();
    }
    static qint64 campaign(Session& s, const QString& name) {
        Campaign c(name, name, QStringLiteral("<p>Hi</p>"));
        c.set_from_email(QStringLiteral("news@charity.org"));
        c.set_status(QStringLiteral("sending"));
        BaseRepository<Campaign>::insertRecord(s, c);
        return *c.id;
    }
    // sent rows, then the one in doubt, then the rest queued; returns the row in doubt.
    static qint64 rows(Session& s, qint64 campaign, const std::vector<qint64>& subs, int sent) {
        qint64 doubt = 0;
        for (size_t i = 0; i < subs.size(); ++i) {
            DeliveryLog row(campaign, subs[i]);
            if (int(i) < sent)
                row.mark_sent(QStringLiteral("m%1").arg(i));
            BaseRepository<DeliveryLog>::insertRecord(s, row);
            if (int(i) == sent) {
                s.exec("UPDATE delivery_logs SET attempted_at = ? WHERE id = ?", DateTime::now(), *row.id);
                doubt = *row.id;
            }
        }
        return doubt;
    }
};

QString status(Session& s, const char* table, qint64 id) {
    auto q = s.query((std::string("SELECT status FROM ") + table + " WHERE id = ?").c_str(), id);
    return q.next() ? q.toText(0) : QString();
}

bool insideScrollArea(QWidget* w, QWidget* window) {
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<QScrollArea*>(p))
            return true;
    return false;
}

// Every visible widget inside the window (or scrolled within its scroll area), no two visible siblings overlapping.
void checkLayout(QWidget* window) {
    QVERIFY(window->width() <= 1280 && window->height() <= 800);
    const QRect bounds(QPoint(0, 0), window->size());
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (!w->isVisible() || w->isWindow())
            continue;
        const QString name = QString::fromLatin1(w->metaObject()->className());
        if (!insideScrollArea(w, window))
            QVERIFY2(bounds.contains(QRect(w->mapTo(window, QPoint(0, 0)), w->size())), qPrintable(name));
        for (QWidget* other : all) {
            if (other == w || !other->isVisible() || other->isWindow() || other->parentWidget() != w->parentWidget())
                continue;
            QVERIFY2(!w->geometry().intersects(other->geometry()),
                     qPrintable(name + QStringLiteral(" overlaps ") +
                                QString::fromLatin1(other->metaObject()->className())));
        }
    }
}

} // namespace

class TestInterruptedSendsDialog : public QObject {
    Q_OBJECT
private slots:
    void init() {
        reset_scheduler_for_testing();
        get_settings_manager()->set_setup_complete(true);
    }
    void cleanup() { reset_scheduler_for_testing(); }

    // The dialog tells sent, remaining and in doubt per campaign and hands back only the rows decided.
    void dialogShowsCountsAndCollectsChoices() {
        InterruptedSend a;
        a.campaign_id = 1;
        a.campaign_name = QStringLiteral("Spring <b>appeal</b> & more");
        a.was_sending = true;
        a.status = QStringLiteral("failed");
        a.sent = 24;
        a.remaining = 55;
        a.in_doubt = {{11, 5, QStringLiteral("ada@example.org"), T0}, {12, 6, QStringLiteral("bob@example.org"), T0}};
        InterruptedSend b;
        b.campaign_id = 2;
        b.campaign_name = QStringLiteral("Gala night");
        b.was_sending = true;
        b.status = QStringLiteral("sent");
        b.sent = 40;
        InterruptedSendsDialog dialog({a, b});
        dialog.resize(900, 600);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.summary_labels().size(), 2);
        QCOMPARE(dialog.summary_labels()[0]->text(), QStringLiteral("Sent: 24   Remaining: 55   In doubt: 2"));
        QCOMPARE(dialog.summary_labels()[1]->text(), QStringLiteral("Sent: 40   Remaining: 0   In doubt: 0"));
        // Names and addresses are shown as they are, never as markup.
        const auto labels = dialog.findChildren<QLabel*>();
        const bool nameShown = std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
            return l->text() == a.campaign_name && l->textFormat() == Qt::PlainText;
        });
        QVERIFY(nameShown);

        QVERIFY(dialog.decisions().isEmpty()); // "Decide Later" is preselected
        dialog.choice_group(11)->button(InterruptedSendsDialog::SEND_AGAIN)->click();
        dialog.choice_group(12)->button(InterruptedSendsDialog::COUNT_AS_SENT)->click();
        const auto decisions = dialog.decisions();
        QCOMPARE(decisions.size(), 2);
        QCOMPARE(decisions[0].first, qint64(11));
        QVERIFY(decisions[0].second == InDoubtChoice::SEND_AGAIN);
        QCOMPARE(decisions[1].first, qint64(12));
        QVERIFY(decisions[1].second == InDoubtChoice::COUNT_AS_SENT);
        dialog.choice_group(11)->button(InterruptedSendsDialog::DECIDE_LATER)->click();
        QCOMPARE(dialog.decisions().size(), 1);

        checkLayout(&dialog);
        QVERIFY(dialog.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/interrupted_sends_dialog.png")));
        QCOMPARE(dialog.intro_label()->text(), QStringLiteral("These campaigns were being sent when the program last "
                                                              "ended. Nothing has been sent again on its own."));
    }

    // Rows in doubt from a send whose answer was lost, while the program ran on, are offered the same way, and the
    // dialog does not claim that the program ended mid-send.
    void rowsInDoubtFromALostAnswerAreOfferedAlike() {
        InterruptedSend a;
        a.campaign_id = 1;
        a.campaign_name = QStringLiteral("Spring appeal");
        a.status = QStringLiteral("failed");
        a.sent = 2;
        a.in_doubt = {{11, 5, QStringLiteral("ada@example.org"), T0}};
        InterruptedSendsDialog dialog({a});
        QCOMPARE(dialog.intro_label()->text(),
                 QStringLiteral("No answer came for some messages of these campaigns after they went out. Nothing has "
                                "been sent again on its own."));
        QCOMPARE(dialog.summary_labels()[0]->text(), QStringLiteral("Sent: 2   Remaining: 0   In doubt: 1"));
        dialog.choice_group(11)->button(InterruptedSendsDialog::SEND_AGAIN)->click();
        QCOMPARE(dialog.decisions().size(), 1);
    }

    // After a send by hand that left a row in doubt, the same dialog offers it at once, and the choice is carried
    // out as at start; a send that left none shows nothing.
    void rowsInDoubtAfterASendByHandAreOfferedAtOnce() {
        test::TempDatabase db;
        auto session = db.session();
        const Killed killed(*session);
        session->exec("UPDATE campaigns SET status = 'failed' WHERE id = ?", killed.appeal);
        const qint64 clean = Killed::campaign(*session, QStringLiteral("Summer fair"));
        session->exec("UPDATE campaigns SET status = 'sent' WHERE id = ?", clean);
        session->commit();
        QMainWindow window;
        CampaignRepository campaigns(*session);
        StartupWriters writers(*session, campaigns, &window);
        writers.offer_in_doubt(clean); // returns at once: a dialog here would wait for an answer

        auto seen = std::make_shared<QStringList>();
        test::onNextModal<InterruptedSendsDialog>(
            [seen, &killed](InterruptedSendsDialog* d) {
                *seen << d->intro_label()->text();
                for (QLabel* l : d->summary_labels())
                    *seen << l->text();
                d->choice_group(killed.appealDoubt)->button(InterruptedSendsDialog::COUNT_AS_SENT)->click();
                d->apply_button()->click();
            },
            10000);
        writers.offer_in_doubt(killed.appeal);
        QCOMPARE(*seen, (QStringList{QStringLiteral("No answer came for some messages of these campaigns after they "
                                                    "went out. Nothing has been sent again on its own."),
                                     QStringLiteral("Sent: 30   Remaining: 49   In doubt: 1")}));
        QCOMPARE(status(*session, "delivery_logs", killed.appealDoubt), QStringLiteral("sent"));
    }

    // Start-up: both cut-off sends become resumable and are told, the user's word on a doubt is carried out,
    // and the daily schedule goes on from its next time after now.
    void startupTellsAndRecoversInterruptedSends() {
        test::FakeClock clock(T0);
        test::TempDatabase db;
        auto session = db.session();
        const Killed killed(*session);

        auto seen = std::make_shared<QStringList>();
        test::onNextModal<InterruptedSendsDialog>(
            [seen, &killed](InterruptedSendsDialog* d) {
                for (QLabel* l : d->summary_labels())
                    *seen << l->text();
                d->choice_group(killed.appealDoubt)->button(InterruptedSendsDialog::COUNT_AS_SENT)->click();
                d->resize(1000, 700);
                QVERIFY(d->grab().save(QStringLiteral(VONNEL_BINARY_DIR "/interrupted_sends_startup.png")));
                d->apply_button()->click();
            },
            10000);
        auto window = std::make_unique<MainWindow>();
        // Recovered before anything else runs, not only once the user answers.
        QCOMPARE(status(*session, "campaigns", killed.appeal), QStringLiteral("failed"));
        QCOMPARE(status(*session, "campaigns", killed.digest), QStringLiteral("failed"));
        QTRY_COMPARE_WITH_TIMEOUT(seen->size(), 2, 10000);
        QCOMPARE(*seen, (QStringList{QStringLiteral("Sent: 30   Remaining: 49   In doubt: 1"),
                                     QStringLiteral("Sent: 5   Remaining: 74   In doubt: 1")}));
        QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                                  QStringLiteral("Interrupted sends: 1 in doubt resolved"), 5000);

        QCOMPARE(status(*session, "delivery_logs", killed.appealDoubt), QStringLiteral("sent"));
        QCOMPARE(session
                     ->scalarInt("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = 'queued' "
                                 "AND attempted_at IS NULL",
                                 killed.appeal)
                     .value_or(-1),
                 49);
        QCOMPARE(status(*session, "scheduled_campaigns", killed.digestRun), QStringLiteral("failed"));
        auto q = session->query("SELECT scheduled_time FROM scheduled_campaigns WHERE campaign_id = ? "
                                "AND status = 'pending'",
                                killed.digest);
        QVERIFY(q.next());
        QCOMPARE(q.toDateTime(0), OptDateTime(T0.addSecs(86400 - 3600)));

        // Retry Send on either road's campaign speaks of those this occurrence has still to reach.
        const auto countOf = [&](qint64 id) {
            const Campaign c = *BaseRepository<Campaign>(*session).get_by_id(id);
            SendCampaignDialog dialog(*session, c, nullptr, std::make_shared<RateLimiter>(1000), std::nullopt);
            return dialog.recipient_count_label()->text();
        };
        QCOMPARE(countOf(killed.appeal), QStringLiteral("49 remaining of 80 recipients"));
        QCOMPARE(countOf(killed.digest), QStringLiteral("74 remaining of 80 recipients"));
        window->close();

        // The next start tells only the doubt still open (the digest's), and nothing is "sending".
        auto again = std::make_shared<QStringList>();
        test::onNextModal<InterruptedSendsDialog>(
            [again](InterruptedSendsDialog* d) {
                for (QLabel* l : d->summary_labels())
                    *again << l->text();
                d->reject();
            },
            10000);
        reset_scheduler_for_testing();
        auto second = std::make_unique<MainWindow>();
        QTRY_COMPARE_WITH_TIMEOUT(again->size(), 1, 10000);
        QCOMPARE(again->first(), QStringLiteral("Sent: 5   Remaining: 74   In doubt: 1"));
        second->close();
    }
};

QTEST_MAIN(TestInterruptedSendsDialog)
#include "test_interrupted_sends_dialog.moc"
