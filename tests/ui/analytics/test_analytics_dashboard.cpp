/*
 * Exercises the analytics page from the outside: database rows and provider reports go in, and the
 * card texts, states and stored rows that come out are compared with figures worked out by hand. A
 * test builds its own database through the fixture, commits its rows, opens the page and waits for
 * the background count before it reads a card. Sync and simulation run through their real dialogs,
 * whose handlers are armed before the button that opens them is clicked. Sync requests reach a
 * local HTTP server named by an environment variable, which has to be set before the sync starts.
 */
#include "analytics/dashboard_figures.h"
#include "models/scheduled_campaign.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/scheduled_campaign_sender.h"
#include "services/credential_store.h"
#include "services/sendgrid/client_config.h"
#include "support/delivery_rows.h"
#include "support/layout_check.h"
#include "support/memory_keychain.h"
#include "support/sendgrid_standin.h"
#include "support/smtp_provider.h"
#include "support/temp_database.h"
#include "ui/analytics/analytics_dashboard.h"
#include "ui/analytics/metric_card.h"
#include "ui/analytics/simulate_events_dialog.h"
#include "ui/analytics/sync_events_dialog.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/help/help_dialog.h"
#include "ui/help/help_paths.h"
#include "ui/modal_helper.h"
#include "utils/logging.h"
#include "vonnel_paths.h"

#include <QDateEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QtTest>
#include <ctime>

using namespace vonnel;
using namespace vonnel::test;
using State = AnalyticsDashboard::RateState;
using Answer = SendGridStandin::Answer;

// Lets Qt's test data carry the enum as a column, which addColumn and QFETCH need. The macro
// belongs at global scope, so it spells the type out in full, not through the State alias.
Q_DECLARE_METATYPE(vonnel::AnalyticsDashboard::RateState)

namespace {

// Page stores this when withKey is set. Whether the store holds it decides if Sync Events is
// enabled and if the SendGrid banner is hidden.
const QString KEY = QStringLiteral("SG.dashboard-key.secret");

// Builds the action list of a table row. The words are matched literally in rateCardStates():
// "refresh" and "simulate" have branches of their own, and any other word runs a sync, answered
// with 200 unless it is one of the refused, rejected key or server error words. A misspelt action
// would therefore pass for a plain sync.
QStringList steps(std::initializer_list<const char*> names) {
    QStringList out;
    for (const char* n : names)
        out << QString::fromLatin1(n);
    return out;
}

// Activity for the fixture's campaign: m0 delivered, m1 opened an hour ago.
QByteArray activity() {
    // Unix seconds, an hour back: after the fixture's send of two days ago and inside the period
    // the page opens with, so the open is counted.
    const qint64 hourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    // The part of msg_id before the dot is the message ID that Page gives the same reader's
    // delivery row. m0 has a status and no event list, so a sync has to take the delivery from the
    // status alone.
    return "{\"messages\": ["
           "{\"msg_id\": \"m0.filter1\", \"to_email\": \"r0@example.org\", \"status\": \"delivered\"},"
           "{\"msg_id\": \"m1.filter1\", \"to_email\": \"r1@example.org\", \"status\": \"delivered\","
           " \"events\": [{\"event_name\": \"open\", \"processed\": " +
           QByteArray::number(hourAgo) + "}]}]}";
}

// The Activity API's report on the fixture's ten messages, every event listed once with the status it led to:
// m0-m7 delivered, of which m0-m3 opened (m0 twice) and m0 and m1 clicked; m8 bounced; m9 still deferred.
QByteArray listedActivity() {
    // Base time for the whole report. Message i starts i * 60 seconds later, so the ten messages
    // do not share timestamps.
    const qint64 hourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    QJsonArray messages;
    for (int i = 0; i < 10; ++i) {
        QJsonArray events;
        // The second argument is added to Unix seconds, so it shifts an event by seconds within
        // its message: the open of m3 is at hourAgo + 3 * 60 + 2, which is 182 seconds after
        // hourAgo. It keeps the events of one message in order and sets the two opens of m0 (2 and
        // 3) apart.
        auto add = [&](const char* name, int minute) {
            events.append(QJsonObject{{QStringLiteral("event_name"), QString::fromLatin1(name)},
                                      {QStringLiteral("processed"), hourAgo + i * 60 + minute}});
        };
        add("processed", 0);
        // Stands for m0 to m7; the two branches below replace it for m8 and m9, which then get no
        // delivered event either.
        QString status = QStringLiteral("delivered");
        if (i == 8) {
            add("bounce", 1);
            status = QStringLiteral("not_delivered");
        } else if (i == 9) {
            add("deferred", 1);
            status = QStringLiteral("processing");
        } else {
            add("delivered", 1);
        }
        // These conditions overlap on purpose: m0 gets two opens and a click, m1 an open and a
        // click, m2 and m3 one open each. That makes 5 opens by 4 readers and 2 clicks, so a rate
        // counting every open instead of every reader would show 62.5% of 8 delivered, not 50%.
        if (i < 4)
            add("open", 2);
        if (i == 0)
            add("open", 3);
        if (i < 2)
            add("click", 4);
        messages.append(QJsonObject{{QStringLiteral("msg_id"), QStringLiteral("m%1.filter1").arg(i)},
                                    {QStringLiteral("to_email"), QStringLiteral("r%1@example.org").arg(i)},
                                    {QStringLiteral("status"), status},
                                    {QStringLiteral("events"), events}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("messages"), messages}}).toJson(QJsonDocument::Compact);
}

// The page counts on a thread of its own: waits until the cards show what it was last asked.
void settle(AnalyticsDashboard* page) {
    // The macro keeps the event loop running while it polls, which lets results from the counting
    // thread reach the page. On a timeout it records the failure and returns from this helper.
    QTRY_VERIFY_WITH_TIMEOUT(!page->refreshing(), 30000);
}

// A page over a database with one campaign sent two days ago to four readers, and a credential store the
// test fills.
struct Page {
    // Member order matters: the page is given a reference to *s and a pointer to credentials, and
    // members are destroyed in reverse, so page, declared last, goes first and the database last.
    TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    CredentialStore credentials{keychain};
    qint64 campaign = 0;
    std::vector<qint64> rows;
    std::unique_ptr<AnalyticsDashboard> page;

    // Reader i gets the address r<i>@example.org and the message ID m<i>, the pair both provider
    // reports use, and rows[i] holds the ID of that reader's delivery row. With readers = 0 the
    // campaign exists without deliveries, for tests that bring their own.
    explicit Page(bool withKey, int readers = 4) {
        if (withKey)
            credentials.store(CredentialType::SENDGRID_API_KEY, KEY);
        const DateTime sent = DateTime::now().addDays(-2);
        campaign = addCampaign(*s, QStringLiteral("Winter appeal"), QStringLiteral("sent"), sent);
        for (int i = 0; i < readers; ++i)
            rows.push_back(addDelivery(*s, campaign, addSubscriber(*s, QStringLiteral("r%1@example.org").arg(i)),
                                       QStringLiteral("sent"), QStringLiteral("m%1").arg(i), sent));
        // Commits so that the rows are visible beyond this session. Tests that add rows afterwards
        // commit again before they open or refresh the page for the same reason.
        s->commit();
    }
    // Must be called before any helper that touches page, since the pointer is null until then. It
    // returns after the first count, so the cards can be read straight away.
    AnalyticsDashboard* open() {
        page = std::make_unique<AnalyticsDashboard>(*s, nullptr, &credentials);
        settle(page.get());
        return page.get();
    }
    void refresh() {
        button("refreshButton")->click();
        settle(page.get());
    }
    // The range may be reversed between the two setDate() calls, when the new From lies after the
    // old To. Waiting once at the end means that the cards are read for the final range and not
    // for that passing one.
    void setDates(const QDate& from, const QDate& to) {
        page->findChild<QDateEdit*>(QStringLiteral("fromDate"))->setDate(from);
        page->findChild<QDateEdit*>(QStringLiteral("toDate"))->setDate(to);
        settle(page.get());
    }
    // The index is the card's place on the page: 0 subscribers, 1 active campaigns, 2 emails sent,
    // then the rate cards, 3 bounces, 4 opens and 5 clicks.
    MetricCard* card(int i) const { return page->card(i); }
    QPushButton* button(const char* name) const { return page->findChild<QPushButton*>(QLatin1String(name)); }
    // A query that yields no value reads as 0 here, so an expected count of 0 cannot tell the two
    // apart.
    qint64 count(const char* sql) const { return s->scalarInt(sql).value_or(0); }

    // Runs Sync Events through its dialog and the summary box; returns the box's title. A dialog that stays
    // open after its box (a failed run) is cancelled.
    QString sync() {
        // Shared, because the handlers that fill it run inside the dialog's event loop while this
        // function still waits in click(). The title is copied over when the dialog finishes and
        // read after the page has settled.
        auto box = std::make_shared<BoxSeen>();
        onNextModal<SyncEventsDialog>([box](SyncEventsDialog* d) {
            // Armed before Sync Now is clicked, since the summary box can only be answered by a
            // handler that is already waiting for it.
            auto seen = answerNextBox();
            QObject::connect(d, &QDialog::finished, d, [box, seen] { *box = *seen; });
            auto* closer = new QTimer(d);
            // All three conditions are needed before the dialog is rejected: the box has been
            // seen, it is gone again so that the dialog is the active modal widget once more, and
            // the run has ended. After a good run the dialog closes by itself, and the timer goes
            // with it as its child.
            QObject::connect(closer, &QTimer::timeout, d, [d, seen] {
                if (seen->seen && QApplication::activeModalWidget() == d && !d->is_running())
                    d->reject();
            });
            closer->start(20);
            d->findChild<QPushButton*>(QStringLiteral("syncNowButton"))->click();
        });
        button("syncButton")->click();
        settle(page.get());
        return box->title;
    }
    // Both rates are percentages, as typed into the dialog's fields. It runs without a SendGrid
    // key as well, and the page ends in the Simulated state until it is refreshed.
    void simulate(double openRate = 50.0, double bounceRate = 2.0) {
        onNextModal<SimulateEventsDialog>([openRate, bounceRate](SimulateEventsDialog* d) {
            // A fixed seed keeps the drawn outcomes the same from run to run, and a zero delay
            // spares the wait between events. Both are set before the button starts the
            // simulation.
            d->set_seed(11);
            d->set_event_delay_ms(0);
            d->findChild<QDoubleSpinBox*>(QStringLiteral("openRate"))->setValue(openRate);
            d->findChild<QDoubleSpinBox*>(QStringLiteral("bounceRate"))->setValue(bounceRate);
            // Closes the summary box, which would otherwise block the dialog; what it said is not
            // looked at.
            answerNextBox();
            d->findChild<QPushButton*>(QStringLiteral("simulateButton"))->click();
        });
        button("simulateButton")->click();
        settle(page.get());
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows its
// namesake is run for. Nothing is carried from one test to the next but process-wide settings,
// namely the environment, the theme and the font size, so tests that change these put them back.
class TestAnalyticsDashboard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        setup_logging(QStringLiteral("WARNING"));
        // A zone west of UTC, so local days and UTC days differ.
        qputenv("TZ", "America/New_York");
        // Makes the C library read the TZ value just set. The expected times in
        // dateRangeIsHalfOpenOverLocalDays() rest on it: in January, New York midnight is 05:00
        // UTC.
        tzset();
    }

    void metricCardTextsClicksAndTheme() {
        MetricCard plain(QStringLiteral("Emails Sent"));
        MetricCard clickable(QStringLiteral("Total Subscribers"), QStringLiteral("0"), QString(), true);
        // Both cards are shown first because isVisible() is false for a child of a hidden window,
        // which would make the subtitle checks below meaningless.
        plain.show();
        clickable.show();
        auto* subtitle = clickable.findChild<QLabel*>(QStringLiteral("metricSubtitle"));
        QVERIFY(!subtitle->isVisible());
        clickable.set_subtitle(QStringLiteral("All subscribers"));
        QVERIFY(subtitle->isVisible());
        clickable.set_subtitle(QString());
        QVERIFY(!subtitle->isVisible());
        clickable.set_value(QStringLiteral("1,234"));
        QCOMPARE(clickable.get_value(), QStringLiteral("1,234"));

        QSignalSpy plainClicks(&plain, &MetricCard::clicked);
        QSignalSpy clicks(&clickable, &MetricCard::clicked);
        // A right press on the clickable card and a left press on the plain one must both stay
        // silent. The counts are added up, so one check covers the two. The signal comes with the
        // press, as no release is ever sent.
        QTest::mousePress(&clickable, Qt::RightButton);
        QTest::mousePress(&plain, Qt::LeftButton);
        QCOMPARE(clicks.count() + plainClicks.count(), 0);
        QTest::mousePress(&clickable, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(clickable.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!plain.styleSheet().contains(QLatin1String(":hover")));

        ThemeManager* theme = get_theme_manager();
        // The theme manager is shared by the whole process, so the theme found here is put back at
        // the end for the tests that follow.
        const ThemeMode before = theme->get_theme();
        theme->apply_theme(ThemeMode::DARK);
        QVERIFY(plain.styleSheet().contains(QLatin1String("#2d2d2d")));
        clickable.set_accent_color(QStringLiteral("#27ae60"));
        theme->apply_theme(ThemeMode::SYSTEM);
        QVERIFY(plain.styleSheet().contains(QLatin1String("#ffffff")));
        // An accent outlives the theme change, in its hue, as dark as the white card needs for it to read.
        const QString valueSheet = clickable.findChild<QLabel*>(QStringLiteral("metricValue"))->styleSheet();
        // If the style sheet holds no such colour, captured(1) is empty and the QColor invalid,
        // which the isValid() check below reports along with the sheet.
        const QColor accent = QColor::fromString(
            QRegularExpression(QStringLiteral("color: (#[0-9a-f]{6})")).match(valueSheet).captured(1));
        // Three degrees of slack allow for rounding to 8-bit channels when the colour is darkened.
        // The hue of #27ae60 is about 145, far from the 0/360 seam, so a plain difference is
        // enough.
        QVERIFY2(accent.isValid() && std::abs(accent.hsvHue() - QColor(QStringLiteral("#27ae60")).hsvHue()) <= 3,
                 qPrintable(valueSheet));
        // #27ae60 itself reaches only about 2.9:1 on white, so this holds only if the card darkens
        // the accent it was given; using it unchanged would fail.
        QVERIFY2(contrast_ratio(accent, Qt::white) >= 4.5, qPrintable(valueSheet));
        theme->apply_theme(before);
    }

    // Each row gives a starting point (key or none), the actions in order, and what all three rate
    // cards must show at the end. An empty accent means that the card has no colour of its own.
    void rateCardStates_data() {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("accent");
        QTest::newRow("unavailable") << false << steps({}) << State::Unavailable << "Requires SendGrid"
                                     << "";
        QTest::newRow("unavailable stays through a refresh")
            << false << steps({"refresh"}) << State::Unavailable << "Requires SendGrid"
            << "";
        QTest::newRow("live") << true << steps({}) << State::Live << "From 1 campaigns"
                              << "";
        QTest::newRow("synced") << true << steps({"sync"}) << State::Synced << "From 1 campaigns"
                                << "#27ae60";
        QTest::newRow("limited") << true << steps({"sync refused"}) << State::Limited << "Requires SendGrid Pro/Premier"
                                 << "#e74c3c";
        // Limited outlasts a refresh while Simulated, further down, does not: the refusal concerns
        // the account, the simulated figures only what was on the cards.
        QTest::newRow("limited stays through a refresh")
            << true << steps({"sync refused", "refresh"}) << State::Limited << "Requires SendGrid Pro/Premier"
            << "#e74c3c";
        QTest::newRow("a good sync ends limited")
            << true << steps({"sync refused", "sync"}) << State::Synced << "From 1 campaigns"
            << "#27ae60";
        QTest::newRow("simulated without a key") << false << steps({"simulate"}) << State::Simulated << "Simulated data"
                                                 << "#9b59b6";
        // With a key the refreshed page goes back to live figures.
        QTest::newRow("simulated, then refreshed")
            << true << steps({"simulate", "refresh"}) << State::Live << "From 1 campaigns"
            << "";
        // A 401 or 500 leaves the state as it was, unlike the 403 above, which moves the cards to
        // Limited. That is why this row ends Live and the next one stays Synced.
        QTest::newRow("a sync whose requests all failed keeps the cards")
            << true << steps({"sync rejected key"}) << State::Live << "From 1 campaigns"
            << "";
        QTest::newRow("a failed sync after a good one keeps them green")
            << true << steps({"sync", "sync server error"}) << State::Synced << "From 1 campaigns"
            << "#27ae60";
        // Green means events came in: an accepted sync that brought none is no reason for it.
        QTest::newRow("a sync that brought no events leaves the cards")
            << true << steps({"sync nothing"}) << State::Live << "From 1 campaigns"
            << "";
        QTest::newRow("a sync of nothing new after a good one keeps them green")
            << true << steps({"sync", "sync nothing"}) << State::Synced << "From 1 campaigns"
            << "#27ae60";
    }
    void rateCardStates() {
        QFETCH(bool, withKey);
        QFETCH(QStringList, actions);
        QFETCH(State, state);
        QFETCH(QString, subtitle);
        QFETCH(QString, accent);
        SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        // Set before the page exists, so that no request can go to the real service. The server is
        // declared ahead of the page and therefore outlives it.
        qputenv(ClientConfig::BASE_URL_ENV, standin.baseUrl().toUtf8());
        Page p(withKey);
        p.open();
        QCOMPARE(p.button("syncButton")->isEnabled(), withKey);
        // The page is not shown in this test, so isVisible() would be false either way.
        // isVisibleTo() asks whether the banner would show if the page did.
        QCOMPARE(p.page->findChild<QFrame*>(QStringLiteral("providerBanner"))->isVisibleTo(p.page.get()), !withKey);
        for (const QString& action : actions) {
            if (action == QLatin1String("refresh")) {
                p.refresh();
            } else if (action == QLatin1String("simulate")) {
                p.simulate();
            } else {
                // Plain "sync" and "sync nothing" both fall through to 200; they differ in the
                // body below, where the second gets an empty message list. Both must end in "Sync
                // Complete", and only the first may turn the cards green.
                const int status = action == QLatin1String("sync refused")        ? 403
                                   : action == QLatin1String("sync rejected key") ? 401
                                   : action == QLatin1String("sync server error") ? 500
                                                                                  : 200;
                standin.script(
                    QStringLiteral("GET /v3/messages"),
                    {Answer::of(status, action == QLatin1String("sync nothing") ? QByteArray(R"({"messages": []})")
                                                                                : activity())});
                const QString title = p.sync();
                // 401 and 500 share the title "Sync Failed"; 403 has one of its own because the
                // page treats it as a limit of the plan.
                QCOMPARE(title, status == 403   ? QStringLiteral("Sync Limited")
                                : status == 200 ? QStringLiteral("Sync Complete")
                                                : QStringLiteral("Sync Failed"));
            }
        }
        QCOMPARE(p.page->rate_state(), state);
        for (int i = 3; i < 6; ++i) {
            QCOMPARE(p.card(i)->get_subtitle(), subtitle);
            QCOMPARE(p.card(i)->accent_color(), accent);
            // Only the Unavailable state disables the cards. After a refused sync they stay
            // enabled and go on showing percentages, so Limited changes the subtitle and the
            // accent but not the kind of value.
            QCOMPARE(p.card(i)->isEnabled(), state != State::Unavailable);
            if (state == State::Unavailable)
                QCOMPARE(p.card(i)->get_value(), QStringLiteral("N/A"));
            else
                QVERIFY(p.card(i)->get_value().endsWith(QLatin1Char('%')));
        }
        // Keeps the address of a server that is about to stop from reaching later tests.
        qunsetenv(ClientConfig::BASE_URL_ENV);
    }

    // Without SendGrid the rate cards look dimmed, yet "N/A" and their titles read at 4.5:1 as drawn, in both
    // themes: the darkest (or lightest) pixel of each text against the colour most of its area has.
    void unavailableCardsStillRead_data() {
        QTest::addColumn<test::ScreenLook>("look");
        QTest::newRow("light") << test::ScreenLook::Light;
        QTest::newRow("dark") << test::ScreenLook::DarkLarge;
    }
    void unavailableCardsStillRead() {
        QFETCH(test::ScreenLook, look);
        // Put in place before the page is built and held until the test ends; the look lasts as
        // long as this object.
        const test::ScreenTheme theme(look);
        Page p(false);
        p.open();
        p.page->resize(1280, 720);
        p.page->show();
        // The window must be on screen and laid out before it is grabbed, or the picture would not
        // match the label positions read below.
        QVERIFY(QTest::qWaitForWindowExposed(p.page.get()));
        test::settle_layouts();
        const QImage picture = p.page->grab().toImage();
        for (int i = 3; i < 6; ++i) {
            QCOMPARE(p.card(i)->get_value(), QStringLiteral("N/A"));
            for (QLabel* label : p.card(i)->findChildren<QLabel*>()) {
                // A hidden or empty label has an area of one colour, whose best contrast is 1:1,
                // and would fail without saying anything about readable text.
                if (!label->isVisible() || label->text().isEmpty())
                    continue;
                // The label's rectangle in page coordinates, cut to the picture so that pixel() is
                // never asked for a point outside it. QRect's bottom() and right() are the last
                // row and column inside, hence the <= in the loops.
                const QRect area = QRect(label->mapTo(p.page.get(), QPoint(0, 0)), label->size()) & picture.rect();
                QHash<QRgb, int> counts;
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        ++counts[picture.pixel(x, y)];
                // Dereferencing a QHash iterator gives the value, so max_element compares the
                // pixel counts and key() then returns the colour that occurs most, which is the
                // background behind the text.
                const QColor behind(std::max_element(counts.cbegin(), counts.cend()).key());
                // 1 is the lowest ratio there can be, that of a colour against itself. Smoothed
                // edges of letters lie between text and background, so the largest ratio in the
                // area is the one that describes the strokes.
                double strongest = 1;
                for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                    strongest = std::max(strongest, contrast_ratio(QColor(it.key()), behind));
                QVERIFY2(strongest >= 4.5, qPrintable(QStringLiteral("\"%1\": %2:1 on %3")
                                                          .arg(label->text())
                                                          .arg(strongest, 0, 'f', 2)
                                                          .arg(behind.name())));
            }
        }
    }

    // The three cards of each row start on one line in every look, with SendGrid and without: the first card's
    // subtitle wraps where "In selected period" does not, and its neighbours sat centred beside it, lower.
    void cardsOfARowShareTheirTop_data() {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<ScreenLook>("look");
        add_theme_rows_for(QStringLiteral("without SendGrid"), false);
        add_theme_rows_for(QStringLiteral("with SendGrid"), true);
    }
    void cardsOfARowShareTheirTop() {
        QFETCH(bool, withKey);
        QFETCH(ScreenLook, look);
        const ScreenTheme theme(look);
        Page p(withKey);
        p.open();
        // The width decides where the subtitles wrap, and the wrapping is what can push neighbours
        // apart, so the size has to be set before the layouts settle.
        p.page->resize(1080, 720); // the main window's page area
        p.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.page.get()));
        settle_layouts();
        for (int row = 0; row < 2; ++row)
            for (int column = 1; column < 3; ++column) {
                // Cards 0 to 2 form the first row and 3 to 5 the second. The first card of a row
                // is the reference, so row 1 with column 2 compares card 5 with card 3.
                const MetricCard* first = p.card(row * 3);
                const MetricCard* card = p.card(row * 3 + column);
                QVERIFY2(card->y() == first->y(), qPrintable(QStringLiteral("\"%1\" at y %2, \"%3\" at y %4")
                                                                 .arg(card->get_title())
                                                                 .arg(card->y())
                                                                 .arg(first->get_title())
                                                                 .arg(first->y())));
            }
        QCOMPARE(card_row_problems(p.page.get()), QStringList());
        save_screenshot(p.page.get(), QStringLiteral("analytics_cards%1%2")
                                          .arg(withKey ? QStringLiteral("_sendgrid") : QString(), theme.suffix()));
    }

    // The sync stores what the provider reported and moves the rows: m0 delivered, m1 opened.
    void syncMovesDeliveryRowsAndTheCardsFollow() {
        SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        qputenv(ClientConfig::BASE_URL_ENV, standin.baseUrl().toUtf8());
        standin.script(QStringLiteral("GET /v3/messages"), {Answer::of(200, activity())});
        Page p(true);
        p.open();
        // With a key the open rate starts as a real 0.0%, not "N/A": four messages are sent and
        // none is opened yet.
        QCOMPARE(p.card(4)->get_value(), QStringLiteral("0.0%"));
        QCOMPARE(p.sync(), QStringLiteral("Sync Complete"));
        QCOMPARE(deliveryStatus(*p.s, p.rows[0]), QStringLiteral("delivered"));
        QCOMPARE(deliveryStatus(*p.s, p.rows[1]), QStringLiteral("opened"));
        // The report does not mention m2, so its row must be left alone.
        QCOMPARE(deliveryStatus(*p.s, p.rows[2]), QStringLiteral("sent"));
        // The report lists a single event, the open. The other two rows are the deliveries of m0
        // and m1, taken from their status.
        QCOMPARE(p.count("SELECT count(*) FROM email_events"), 3);
        // 1 unique open of 2 delivered.
        QCOMPARE(p.card(4)->get_value(), QStringLiteral("50.0%"));
        // Delivered and opened messages still count as sent, so moving two of the four rows on
        // does not lower the figure.
        QCOMPARE(p.card(2)->get_value(), QStringLiteral("4"));
        qunsetenv(ClientConfig::BASE_URL_ENV);
    }

    // Known counts in, the same counts on the cards: 9 sent (the bounce is no send, as on the Campaigns list), 4
    // unique opens of 8 delivered, 2 unique clicks, 1 bounce of the 10 that went out; a second sync of the same
    // report changes nothing.
    void syncedCardsShowTheProvidersCounts() {
        SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        qputenv(ClientConfig::BASE_URL_ENV, standin.baseUrl().toUtf8());
        standin.script(QStringLiteral("GET /v3/messages"), {Answer::of(200, listedActivity())});
        Page p(true, 10);
        p.open();
        // The second pass gets the same answer and repeats every check, so an event stored twice
        // or a row moved again would show up in the totals.
        for (int run = 0; run < 2; ++run) {
            QCOMPARE(p.sync(), QStringLiteral("Sync Complete"));
            // The inner parentheses are needed because the preprocessor would otherwise split the
            // macro's arguments at the commas inside the braces. Comparing the whole map also
            // catches a metric that is missing or extra.
            QCOMPARE(p.page->get_metrics(),
                     (QMap<QString, QString>{{QStringLiteral("subscribers"), QStringLiteral("10")},
                                             {QStringLiteral("active_campaigns"), QStringLiteral("0")},
                                             {QStringLiteral("emails_sent"), QStringLiteral("9")},
                                             {QStringLiteral("open_rate"), QStringLiteral("50.0%")},
                                             {QStringLiteral("click_rate"), QStringLiteral("25.0%")},
                                             {QStringLiteral("bounce_rate"), QStringLiteral("10.0%")}}));
            QCOMPARE(p.count("SELECT count(*) FROM email_events WHERE event_type = 'delivered'"), 8);
            QCOMPARE(p.count("SELECT count(*) FROM email_events WHERE event_type = 'processed'"), 10);
            QCOMPARE(p.count("SELECT count(*) FROM email_events WHERE event_type = 'bounce'"), 1);
            // In order: processed, delivered, bounced, deferred, opens and clicks, 27 in all. Both
            // opens of m0 are stored, although the open rate counts that reader once.
            QCOMPARE(p.count("SELECT count(*) FROM email_events"), 10 + 8 + 1 + 1 + 5 + 2);
        }
        // m0 was delivered, opened and clicked, and the row keeps the furthest step. Message m9
        // below was only deferred, which leaves its row at sent.
        QCOMPARE(deliveryStatus(*p.s, p.rows[0]), QStringLiteral("clicked"));
        QCOMPARE(deliveryStatus(*p.s, p.rows[3]), QStringLiteral("opened"));
        QCOMPARE(deliveryStatus(*p.s, p.rows[8]), QStringLiteral("bounced"));
        QCOMPARE(deliveryStatus(*p.s, p.rows[9]), QStringLiteral("sent"));
        p.page->resize(1280, 720);
        p.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.page.get()));
        QVERIFY(p.page->grab().save(QStringLiteral(VONNEL_BINARY_DIR "/analytics_page_synced.png")));
        qunsetenv(ClientConfig::BASE_URL_ENV);
    }

    // Twelve monthly runs of a newsletter to five readers, each through the scheduler and the mail server, and a
    // one-off appeal to seven: every run whose sending falls in the period counts, each occurrence of the
    // newsletter among them, and the cards equal SQL over the messages sent in the period.
    void everyRunOfARecurringCampaignCountsInItsPeriod_data() {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("campaigns");
        // 5 newsletters on 10 June and 7 appeals on the 20th make 12. The whole year is 12 * 5 + 7
        // = 67. The campaigns column counts campaigns, not runs, so twelve newsletter runs and the
        // appeal give 2.
        QTest::newRow("June: one run and the appeal") << QDate(2025, 6, 1) << QDate(2025, 6, 30) << 12 << 2;
        QTest::newRow("March: one run") << QDate(2025, 3, 1) << QDate(2025, 3, 31) << 5 << 1;
        QTest::newRow("the year") << QDate(2025, 1, 1) << QDate(2025, 12, 31) << 67 << 2;
        QTest::newRow("everything") << QDate(2000, 1, 1) << QDate(2030, 12, 31) << 67 << 2;
        QTest::newRow("before the first") << QDate(2024, 1, 1) << QDate(2024, 12, 31) << 0 << 0;
    }
    void everyRunOfARecurringCampaignCountsInItsPeriod() {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(int, sent);
        QFETCH(int, campaigns);
        SmtpTestServer server(smtpServerOptions());
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        configureSmtpProvider(server);
        // No readers from the fixture, so the only deliveries are those the scheduler makes below,
        // and 67 can be checked exactly.
        Page p(true, 0);
        // Only the campaigns this test sends.
        p.s->exec("DELETE FROM campaigns WHERE id = ?", p.campaign);
        // Starts before the first scheduled time and is then set forward to each run, since the
        // scheduler is to see every occurrence as due. It is declared outside the block below and
        // stays in force while the page counts.
        FakeClock clock(DateTime::fromParts(2025, 1, 1, 12, 0));
        {
            CampaignScheduler scheduler(*p.s, SchedulerConfig(), ScheduledCampaignSender::scheduler_callback());
            for (int i = 0; i < 7; ++i)
                addSubscriber(*p.s, QStringLiteral("friend%1@example.org").arg(i));
            p.s->exec("UPDATE subscribers SET consent_given = 1, consent_date = '2024-12-01 00:00:00.000000'");
            p.s->commit();
            // The newsletter goes to the first five (a segment would do the same); the appeal to all seven.
            const qint64 news = addCampaign(*p.s, QStringLiteral("Monthly news"), QStringLiteral("draft"));
            ScheduledCampaign next = scheduler.schedule_campaign(news, DateTime::fromParts(2025, 1, 10, 14, 0),
                                                                 QStringLiteral("UTC"), RecurrenceType::MONTHLY);
            for (int month = 0; month < 12; ++month) {
                p.s->exec("UPDATE subscribers SET consent_given = CASE WHEN email < 'friend5' THEN 1 ELSE 0 END");
                p.s->commit();
                clock.set(next.scheduled_time());
                QCOMPARE(scheduler.execute_campaign(*next.id).status, QStringLiteral("completed"));
                // Two readers open each issue the next day.
                for (int r = 0; r < 2; ++r)
                    addEvent(*p.s, news, QStringLiteral("open"), next.scheduled_time().addDays(1),
                             QStringLiteral("friend%1@example.org").arg(r), QStringLiteral("o%1-%2").arg(month).arg(r));
                p.s->commit();
                const std::vector<ScheduledCampaign> pending = scheduler.get_pending_schedules();
                // Running one occurrence must leave exactly the next one waiting, and that one
                // drives the next turn of the loop. The list is read before the appeal is
                // scheduled, so the appeal cannot appear in it.
                QCOMPARE(pending.size(), size_t(1));
                next = pending[0];
                // Months count from 0, so this is the June run. The clock goes from 10 June to 20
                // June for the appeal and then on to 10 July, never backwards.
                if (month == 5) {
                    p.s->exec("UPDATE subscribers SET consent_given = 1");
                    p.s->commit();
                    const qint64 appeal = addCampaign(*p.s, QStringLiteral("Summer appeal"), QStringLiteral("draft"));
                    const ScheduledCampaign once =
                        scheduler.schedule_campaign(appeal, DateTime::fromParts(2025, 6, 20, 14, 0));
                    clock.set(once.scheduled_time());
                    QCOMPARE(scheduler.execute_campaign(*once.id).status, QStringLiteral("completed"));
                }
            }
            // After the twelfth run a thirteenth is pending; it is cancelled so that nothing
            // remains scheduled.
            scheduler.cancel_schedule(*next.id);
        }
        // The mail server's own tally, independent of the database: the whole year is sent for
        // every data row, whichever period that row then looks at.
        QCOMPARE(server.messages().size(), 67);
        p.open();
        p.setDates(from, to);
        const auto [start, end] = p.page->date_range();
        // date_range() returns the last moment inside the period as its end, so <= is right here.
        // The fallback of -1 keeps a query without a result from passing for the 0 expected before
        // the first run.
        const qint64 bySql = p.s->scalarInt("SELECT count(*) FROM delivery_logs WHERE status IN ('sent', 'delivered', "
                                            "'opened', 'clicked', 'unsubscribed') AND sent_at >= ? AND sent_at <= ?",
                                            start, end)
                                 .value_or(-1);
        QCOMPARE(bySql, qint64(sent));
        QCOMPARE(p.card(2)->get_value(), QString::number(sent));
        QCOMPARE(p.card(4)->get_subtitle(), QStringLiteral("From %1 campaigns").arg(campaigns));
        // Each run's opens are its own: two readers of each newsletter run in the period.
        const qint64 opens = p.s->scalarInt("SELECT count(*) FROM email_events WHERE event_type = 'open' AND "
                                            "event_timestamp >= ? AND event_timestamp <= ?",
                                            start, end.addDays(1))
                                 .value_or(-1);
        // Without sends the rate would be 0 / 0. For June it is 2 opens of 12 sent, 16.7%, as
        // nobody opens the appeal; for March 2 of 5, 40.0%.
        if (sent > 0)
            QCOMPARE(p.card(4)->get_value(), QString::number(100.0 * double(opens) / sent, 'f', 1) + QLatin1Char('%'));
    }

    void cardValuesAndRounding() {
        Page p(true, 0);
        // The recursive query yields 1 to 1234, and i % 2 gives consent to every other subscriber.
        // The card must still show all 1,234, with the thousands separator.
        p.s->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1234) "
                  "INSERT INTO subscribers (email, consent_given, created_at, updated_at) "
                  "SELECT 'bulk' || i || '@example.org', i % 2, datetime('now'), datetime('now') FROM n");
        // Of these four only scheduled and sending count as active, which gives the 2 expected
        // below.
        for (const char* status : {"scheduled", "sending", "draft", "failed"})
            addCampaign(*p.s, QStringLiteral("x"), QString::fromLatin1(status));
        const DateTime sent = DateTime::now().addDays(-1);
        // i + 1 is used directly as the subscriber's ID: the fixture added no readers, so the bulk
        // rows above hold the IDs from 1 upwards.
        for (int i = 0; i < 10; ++i)
            addDelivery(*p.s, p.campaign, i + 1, QStringLiteral("sent"), QStringLiteral("s%1").arg(i), sent);
        for (int i = 0; i < 2; ++i)
            addEvent(*p.s, p.campaign, QStringLiteral("open"), sent, QStringLiteral("o%1@x.org").arg(i),
                     QStringLiteral("poll_o%1").arg(i));
        p.s->commit();
        p.open();
        // There are no delivered events yet, so the rates are taken over what was sent: 2 opens of
        // 10 make 20.0%.
        QCOMPARE(p.page->get_metrics(),
                 (QMap<QString, QString>{{QStringLiteral("subscribers"), QStringLiteral("1,234")},
                                         {QStringLiteral("active_campaigns"), QStringLiteral("2")},
                                         {QStringLiteral("emails_sent"), QStringLiteral("10")},
                                         {QStringLiteral("open_rate"), QStringLiteral("20.0%")},
                                         {QStringLiteral("click_rate"), QStringLiteral("0.0%")},
                                         {QStringLiteral("bounce_rate"), QStringLiteral("0.0%")}}));
        QCOMPARE(p.card(0)->get_subtitle(), QStringLiteral("All subscribers, with or without consent"));
        // Three delivered events become the denominator: 2 / 3 and 1 / 3 round to one decimal.
        for (int i = 0; i < 3; ++i)
            addEvent(*p.s, p.campaign, QStringLiteral("delivered"), sent, QStringLiteral("o%1@x.org").arg(i),
                     QStringLiteral("poll_d%1").arg(i));
        addEvent(*p.s, p.campaign, QStringLiteral("click"), sent, QStringLiteral("o0@x.org"), QStringLiteral("c0"));
        p.s->commit();
        p.refresh();
        QCOMPARE(p.card(4)->get_value(), QStringLiteral("66.7%"));
        QCOMPARE(p.card(5)->get_value(), QStringLiteral("33.3%"));
    }

    // From and To are local days: [From 00:00, the day after To 00:00) in local time, compared in UTC.
    void dateRangeIsHalfOpenOverLocalDays() {
        Page p(true, 0);
        // The campaign's ID goes into each address, so groups sent at different times never share
        // a subscriber.
        auto campaignWithRows = [&](const DateTime& sentAt, int n) {
            const qint64 c = addCampaign(*p.s, QStringLiteral("c"), QStringLiteral("sent"), sentAt);
            for (int i = 0; i < n; ++i)
                addDelivery(*p.s, c, addSubscriber(*p.s, QStringLiteral("%1-%2@x.org").arg(c).arg(i)),
                            QStringLiteral("sent"), std::nullopt, sentAt);
        };
        // The sizes 3, 5 and 7 are chosen so that a wrong total names its cause: 8 means that the
        // following midnight slipped in, 10 that the evening before did, and 15 that both did.
        campaignWithRows(DateTime::fromParts(2025, 1, 16, 4, 30), 3);     // 23:30 on the 15th in New York
        campaignWithRows(DateTime::fromParts(2025, 1, 16, 5, 0), 5);      // 00:00 on the 16th
        campaignWithRows(DateTime::fromParts(2025, 1, 15, 4, 59, 59), 7); // 23:59:59 on the 14th
        p.s->commit();
        p.open();
        p.setDates(QDate(2025, 1, 15), QDate(2025, 1, 15));
        const auto [start, end] = p.page->date_range();
        QCOMPARE(start, DateTime::fromParts(2025, 1, 15, 5, 0));
        // The end is the next local midnight less one microsecond, so an inclusive comparison
        // gives the half-open range.
        QCOMPARE(end, DateTime::fromParts(2025, 1, 16, 5, 0).addMicros(-1));
        QCOMPARE(p.card(2)->get_value(), QStringLiteral("3"));
        QCOMPARE(p.card(4)->get_subtitle(), QStringLiteral("From 1 campaigns"));
        // From after To selects nothing.
        p.setDates(QDate(2025, 1, 16), QDate(2025, 1, 15));
        QCOMPARE(p.card(2)->get_value(), QStringLiteral("0"));
        QCOMPARE(p.card(4)->get_subtitle(), QStringLiteral("From 0 campaigns"));
    }

    void aFailingFirstRefreshLeavesThePageUsable() {
        // Built by hand and not through Page, whose constructor inserts a campaign and would fail
        // without tables.
        TempDatabase db(false); // no tables
        auto s = db.session();
        auto keychain = std::make_shared<MemoryKeychain>();
        CredentialStore credentials(keychain);
        credentials.store(CredentialType::SENDGRID_API_KEY, KEY);
        std::unique_ptr<AnalyticsDashboard> page;
        page = std::make_unique<AnalyticsDashboard>(*s, nullptr, &credentials);
        QSignalSpy status(page.get(), &AnalyticsDashboard::status_message);
        // The spy is attached after the constructor returns and still catches the message, because
        // the failure of the count arrives through the event loop, which wait() runs.
        QVERIFY(status.wait(30000));
        QVERIFY2(status.first().first().toString().contains(QLatin1String("no such table")),
                 qPrintable(status.first().first().toString()));
        // The six cards show a dash: a count that failed must not look like a count of zero.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(page->card(i)->get_value(), QStringLiteral("\u2014"));
    }

    void subscriberAndCampaignCardsAreTheRoads() {
        Page p(false);
        p.open();
        QSignalSpy subscribers(p.page.get(), &AnalyticsDashboard::subscribers_clicked);
        QSignalSpy campaigns(p.page.get(), &AnalyticsDashboard::campaigns_clicked);
        QTest::mousePress(p.card(0), Qt::LeftButton);
        QTest::mousePress(p.card(1), Qt::LeftButton);
        // Presses on cards 2 and 4 must add nothing, which the counts of exactly 1 below confirm.
        QTest::mousePress(p.card(2), Qt::LeftButton);
        QTest::mousePress(p.card(4), Qt::LeftButton);
        QCOMPARE(subscribers.count(), 1);
        QCOMPARE(campaigns.count(), 1);
    }

    void noRecentCampaignsOpensNoDialog() {
        Page p(true, 0);
        // One minute beyond seven days, just outside what Sync Events takes as recent; the
        // fixture's usual two days would open the dialog.
        p.s->exec("UPDATE campaigns SET sent_at = ?", DateTime::now().addDays(-7).addSecs(-60));
        p.s->commit();
        p.open();
        // sync() is not used here because it waits for a SyncEventsDialog, and this path shows
        // only a message box. The click returns once the box has been answered, so box can be read
        // right after it.
        auto box = answerNextBox();
        p.button("syncButton")->click();
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("No Recent Campaigns"));
    }

    // Refresh is 80 px wide while its text fits there; it grows with the font and the theme's padding while the
    // page stays open, and is 80 again at the small font.
    void refreshButtonKeepsRoomForItsText() {
        ThemeManager* theme = get_theme_manager();
        const int fontSize = theme->get_font_size();
        // The small font is applied before the page is built, so that 80 is the width it starts
        // from; the earlier size is put back at the end.
        theme->apply_font_size(10);
        Page p(false);
        p.open();
        p.page->resize(1080, 720);
        p.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.page.get()));
        QPushButton* refresh = p.button("refreshButton");
        QCOMPARE(refresh->width(), 80);
        {
            // Switches the open page to the large dark look. Leaving the block restores the
            // earlier look, and the button has to shrink back to 80. The checks retry because the
            // new layout takes effect through the event loop.
            ScreenTheme dark(ScreenLook::DarkLarge);
            QTRY_VERIFY(refresh->width() > 80);
            QTRY_VERIFY2(layout_problems(p.page.get()).isEmpty(),
                         qPrintable(layout_problems(p.page.get()).join(QLatin1Char('\n'))));
        }
        QTRY_COMPARE(refresh->width(), 80);
        theme->apply_font_size(fontSize);
    }

    // Both user guides, the built-in one and the Markdown topic, say what the page counts, and what Refresh keeps
    // of a simulation: the simulated opens drop out of the rates, the bounces the simulation marked stay in.
    void guideSaysWhatThePageShows() {
        Page p(true, 20);
        // One subscriber without consent on top of the fixture's 20, so the first card tells
        // whether it counts everyone (21) or only those who agreed (20).
        p.s->exec("INSERT INTO subscribers (email, consent_given, created_at, updated_at) "
                  "VALUES ('no-consent@example.org', 0, datetime('now'), datetime('now'))");
        p.s->commit();
        p.open();
        // Every message may open and about a third bounce, so the bounce rate is clearly above
        // zero both before and after the refresh.
        p.simulate(100.0, 30.0);
        p.refresh();
        QCOMPARE(p.card(0)->get_value(), QStringLiteral("21"));
        QCOMPARE(p.card(4)->get_value(), QStringLiteral("0.0%"));
        const MetricCard* bounces = p.card(3);
        QVERIFY(bounces->get_value() != QStringLiteral("0.0%"));

        HelpDialog builtIn;
        QFile topic(help_file_path(QStringLiteral("features/analytics.md")));
        QVERIFY(topic.open(QIODevice::ReadOnly));
        // Asterisks are taken out of the Markdown so that emphasis marks cannot stand between the
        // start of a line and the words searched for.
        const QString guides[] = {builtIn.content_browser()->document()->toPlainText(),
                                  QString::fromUtf8(topic.readAll()).remove(QLatin1Char('*'))};
        for (const QString& guide : guides) {
            const QStringList lines = guide.split(QLatin1Char('\n'));
            // indexOf() wants the expression to match the whole line, so the title must open it,
            // with at most a table bar and a space ahead.
            const qsizetype total = lines.indexOf(QRegularExpression(QStringLiteral("\\|? ?Total Subscribers\\b.*")));
            QVERIFY(total >= 0);
            // The table's description is the line itself in Markdown and the next one in the built-in guide.
            QVERIFY2((lines[total] + lines.value(total + 1)).contains(p.card(0)->get_subtitle()),
                     qPrintable(lines[total]));
            QVERIFY(!guide.contains(QLatin1String("active subscribers"), Qt::CaseInsensitive));
            // Exactly one line may begin with "Refresh ", so the sentence checked below is the
            // only statement the guide makes there.
            const QStringList refresh = lines.filter(QRegularExpression(QStringLiteral("^Refresh ")));
            QCOMPARE(refresh.size(), 1);
            QVERIFY2(refresh[0].contains(bounces->get_title()) && !refresh[0].contains(QLatin1String("leaves")),
                     qPrintable(refresh[0]));
        }
    }

    // The cards tell each run as the Campaigns list does: a run cut short counts what it sent, one cut before it sent
    // anything counts nowhere, and a bounce is no send. Simulate Events offers the same campaigns.
    void cardsTellEachRunAsTheListDoes() {
        Page p(true, 4);
        p.s->exec("UPDATE delivery_logs SET status = 'bounced' WHERE id = ?", p.rows[3]);
        const DateTime when = DateTime::now().addDays(-1);
        const qint64 cut = addCampaign(*p.s, QStringLiteral("Cut by the daily limit"), QStringLiteral("failed"), when);
        const qint64 nothing = addCampaign(*p.s, QStringLiteral("Cut at once"), QStringLiteral("failed"), when);
        // The five people are shared by both failed campaigns. One has 3 sent and 2 queued
        // messages, the other 5 queued ones, so both have the status failed and differ only in
        // whether anything went out.
        for (int i = 0; i < 5; ++i) {
            const qint64 person = addSubscriber(*p.s, QStringLiteral("cut%1@example.org").arg(i));
            addDelivery(*p.s, cut, person, i < 3 ? QStringLiteral("sent") : QStringLiteral("queued"), std::nullopt,
                        when);
            addDelivery(*p.s, nothing, person, QStringLiteral("queued"), std::nullopt, when);
        }
        p.s->commit();
        p.open();
        // 3 from the fixture, whose fourth message bounced, and 3 from the run that was cut short.
        // Queued messages are not sends.
        QCOMPARE(p.card(2)->get_value(), QStringLiteral("6"));
        QCOMPARE(p.card(4)->get_subtitle(), QStringLiteral("From 2 campaigns"));
        // 1 bounce of the 7 that went out.
        QCOMPARE(p.card(3)->get_value(), QStringLiteral("14.3%"));
        std::vector<qint64> offered;
        for (const Campaign& c : DashboardFigures::sent_campaigns(*p.s))
            offered.push_back(*c.id);
        // cut was sent yesterday and the fixture's campaign the day before. The run that sent
        // nothing is missing although its date is as recent.
        QCOMPARE(offered, (std::vector<qint64>{cut, p.campaign})); // newest first
    }

    // A send (here another connection's commit, as the send worker makes) shows on the cards without Refresh, and
    // stepping a date field counts once the steps stop, not at every step.
    void cardsFollowCommitsAndSettledRanges() {
        Page p(true, 2);
        p.open();
        p.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.page.get()));
        QCOMPARE(p.card(2)->get_value(), QStringLiteral("2"));
        {
            // A second session on the same database; its commit has to reach the page without any
            // call to the page itself.
            auto other = p.db.session();
            addDelivery(*other, p.campaign, addSubscriber(*other, QStringLiteral("late@example.org")),
                        QStringLiteral("sent"), std::nullopt, DateTime::now().addDays(-2));
            other->commit();
        }
        QTRY_COMPARE_WITH_TIMEOUT(p.card(2)->get_value(), QStringLiteral("3"), 10000);

        // Created once the card shows the new total, so the spy is there for the date steps and
        // not for the commit.
        QSignalSpy counted(p.page.get(), &AnalyticsDashboard::metrics_refreshed);
        auto* from = p.page->findChild<QDateEdit*>(QStringLiteral("fromDate"));
        from->setFocus();
        // Puts the arrow keys on the day, so each Down goes back one day. The field starts 30 days
        // ago, and five steps make it 35.
        from->setCurrentSection(QDateTimeEdit::DaySection);
        for (int step = 0; step < 5; ++step)
            QTest::keyClick(from, Qt::Key_Down);
        QCOMPARE(from->date(), QDate::currentDate().addDays(-35));
        // Until the new period is counted its cards say so rather than show the last period's figures.
        auto shown = [&](int card, const char* label) {
            return p.card(card)->findChild<QLabel*>(QLatin1String(label))->text();
        };
        for (int card : {2, 4}) {
            // Checked before settle(), while the count for the new period is still outstanding.
            QVERIFY(p.card(card)->is_counting());
            QCOMPARE(shown(card, "metricValue"), QStringLiteral("…"));
            QCOMPARE(shown(card, "metricSubtitle"), QStringLiteral("Counting…"));
        }
        QVERIFY(!p.card(0)->is_counting()); // the subscribers are not a period's
        settle(p.page.get());
        // Five steps, one count: the page waited for the keys to stop.
        QCOMPARE(counted.size(), 1);
        QCOMPARE(p.card(2)->get_value(), QStringLiteral("3"));
        QVERIFY(!p.card(2)->is_counting());
        QCOMPARE(shown(2, "metricValue"), QStringLiteral("3"));
        QCOMPARE(shown(4, "metricSubtitle"), QStringLiteral("From 1 campaigns"));
    }

    void pageAfterASimulationLooksRight() {
        Page p(false, 40);
        p.open();
        p.page->resize(1280, 720);
        p.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.page.get()));
        p.simulate(40.0);
        QCOMPARE(p.page->rate_state(), State::Simulated);
        // substr() and not LIKE, where the underscore in 'sim_' would match any character. More
        // than 40 events for 40 readers means that some messages got more than one; the bounds are
        // loose because the outcomes are drawn.
        QVERIFY(p.count("SELECT count(*) FROM email_events WHERE substr(sg_event_id, 1, 4) = 'sim_'") > 40);
        QVERIFY(p.count("SELECT count(*) FROM delivery_logs WHERE status <> 'sent'") > 30);
        QVERIFY(p.card(4)->get_value() != QStringLiteral("0.0%"));
        QCOMPARE(test::layout_problems(p.page.get()), QStringList());
        QVERIFY(p.page->grab().save(QStringLiteral(VONNEL_BINARY_DIR "/analytics_page_simulated.png")));
    }
};

// Supplies main() with the application object the widgets need. The include after it brings in the
// code that moc generates for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(TestAnalyticsDashboard)
#include "test_analytics_dashboard.moc"
