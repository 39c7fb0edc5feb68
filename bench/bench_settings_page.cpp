// The settings page: it opens in under 200 ms while the SendGrid server it tests at load takes seconds to
// answer, and the GUI thread never stalls for more than 100 ms while a SendGrid, SMTP or IMAP test runs against
// a slow or silent server, nor while all data (100,000 subscribers, 2,000 campaigns) is exported.
// Prints the figures; exits 1 on a miss.

#include "bench_timing.h"
#include "models/database.h"
#include "services/credential_store.h"
#include "services/sendgrid/client_config.h"
#include "services/settings_manager.h"
#include "support/sendgrid_standin.h"
#include "support/temp_database.h"
#include "ui/settings/imap_test_worker.h"
#include "ui/settings/settings_view.h"
#include "utils/logging.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace vonnel;

namespace {

constexpr int SUBSCRIBERS = 100000;
constexpr int CAMPAIGNS = 2000;

// All rows go through one session and are committed together at the end, so the caller needs no
// commit of its own.
void populate(Session& s) {
    static const char* const first[] = {"Anna",  "Ben",  "Clara", "Dávid", "Eva", "Farid",
                                        "Grace", "Hugo", "Iris",  "Jon",   "Ké",  "Lena"};
    static const char* const last[] = {"Meyer",    "O'Brien",       "Nguyen", "Smith, Jr.",
                                       "Kowalski", "\"Doc\" Adams", "Okafor", "Lindqvist"};
    auto* rng = QRandomGenerator::global();
    // Random order of ids against addresses, some without names, without consent, or with awkward text.
    std::vector<int> order(SUBSCRIBERS);
    for (int i = 0; i < SUBSCRIBERS; ++i)
        order[size_t(i)] = i;
    // The fixed seed repeats the same insertion order in each run, while names, consent and dates
    // come from the global generator and differ between runs.
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    for (int n : order) {
        const QString email =
            QStringLiteral("%1.%2@example.org").arg(QString::fromUtf8(first[n % 12]).toLower()).arg(n);
        std::optional<QString> name;
        if (rng->bounded(10) < 7)
            name = QString::fromUtf8(first[rng->bounded(12)]) + QLatin1Char(' ') +
                   QString::fromUtf8(last[rng->bounded(8)]);
        const bool consent = rng->bounded(10) < 8;
        const QString stamp = DateTime::now().addSecs(-qint64(rng->bounded(86400 * 365))).toDbString();
        // consent_date is bound as NULL when there is no consent, so the two columns agree in each
        // row.
        s.exec("INSERT INTO subscribers (email, name, tags, consent_given, consent_date, created_at, updated_at) "
               "VALUES (?, ?, NULL, ?, ?, ?, ?)",
               email, name, consent, consent ? std::optional<QString>(stamp) : std::nullopt, stamp, stamp);
    }
    for (int i = 0; i < CAMPAIGNS; ++i) {
        const QString stamp = DateTime::now().addSecs(-qint64(rng->bounded(86400 * 365))).toDbString();
        // Every third campaign, starting with 0, is a draft: 667 drafts and 1,333 sent out of
        // 2,000. The quotes and comma in the name give the export text it has to escape.
        s.exec("INSERT INTO campaigns (name, subject, body, status, from_email, from_name, created_at, "
               "updated_at) VALUES (?, ?, '<p>Hello</p>', ?, ?, ?, ?, ?)",
               QStringLiteral("Appeal %1, \"spring\"").arg(i), QStringLiteral("Help us, friend #%1").arg(i),
               QString::fromLatin1(i % 3 ? "sent" : "draft"), QStringLiteral("team@food.org"),
               QStringLiteral("Food Bank"), stamp, stamp);
    }
    s.commit();
}

// The longest time between two ticks of a 5 ms timer until done() holds.
double longestStall(const std::function<bool()>& done, int limitMs = 30000) {
    QTimer tick;
    // Set before the timer starts, so the wait for the first tick counts as a gap too.
    auto last = std::chrono::steady_clock::now();
    double worst = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        // Ticks are delivered only while the event loop turns. A GUI thread blocked for 80 ms
        // therefore shows up as a gap of at least 80 ms, against about 5 ms when it is idle.
        worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    tick.start(5);
    const auto start = std::chrono::steady_clock::now();
    // qWait keeps events flowing between checks; a plain sleep here would itself be the stall. The
    // limit ends the wait even if done() does not hold yet, and the result is then the worst gap
    // so far.
    while (!done() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(limitMs))
        QTest::qWait(5);
    return worst;
}

// Closes every message box the page opens, so the export can finish unattended.
void dismissBoxes() {
    // Owned by the application, so it keeps polling after this function returns. A modal box runs
    // its own event loop, in which the timer still fires and closes it.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                box->done(QMessageBox::Ok);
    });
    timer->start(20);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:"); // secrets in memory; never a keyring prompt
    QApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    test::TempDatabase db;
    {
        // The block ends this session before any page opens.
        auto s = db.session();
        populate(*s);
    }
    test::SendGridStandin standin;
    if (!standin.isRunning()) {
        std::printf("stand-in failed: %s\n", qPrintable(standin.error()));
        return 2;
    }
    qputenv(ClientConfig::BASE_URL_ENV, standin.baseUrl().toUtf8());
    test::SendGridStandin::Answer slow;
    slow.body = "{}";
    slow.stall_seconds = 2;
    standin.script(QStringLiteral("GET /v3/user/profile"), {slow});
    get_settings_manager()->set_email_provider(QStringLiteral("sendgrid"));
    get_credential_store()->store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.benchmark-key-0123456789"));
    bool ok = true;

    // Opening: built, shown and painted once; the test at load has started but not finished. Each page is
    // then dropped with its test still running (it ends on its own), outside the timing.
    std::vector<double> opens;
    for (int run = 0; run < 11; ++run) {
        const auto t = std::chrono::steady_clock::now();
        auto page = std::make_unique<SettingsView>();
        page->resize(1280, 800);
        page->show();
        // Showing only queues the layout and paint events; handling them here brings the first
        // paint into the timed span.
        QCoreApplication::processEvents();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        if (run > 0) // the first run warms caches
            opens.push_back(ms);
        page.reset();
    }
    std::sort(opens.begin(), opens.end());
    // Ten samples remain after the warm-up, so index 5 is the sixth smallest, the upper of the two
    // middle values.
    const bench::Figure open{opens[opens.size() / 2], opens.back()};
    std::printf("page opened with a SendGrid test at load against a 2 s server: median %.1f ms, worst %.1f ms "
                "(target 200)\n",
                open.median, open.worst);
    ok &= open.worst < 200.0;

    // Longer than the 2 s answer, so leftover tests do not add work to the next measurement.
    QTest::qWait(2500); // the dropped pages' tests end

    SettingsView page;
    page.resize(1280, 800);
    page.show();
    QCoreApplication::processEvents();

    // Nothing starts this test explicitly: it is the one the page began at load.
    const double sendgrid = longestStall([&] { return !page.is_sendgrid_test_running(); });
    std::printf("SendGrid test at load (2 s server): longest GUI stall %.1f ms (target 100)\n", sendgrid);
    ok &= sendgrid < 100.0;

    page.findChild<QLineEdit*>(QStringLiteral("smtpHostEdit"))->setText(QStringLiteral("127.0.0.1"));
    QTcpServer silentSmtp;
    // Port 0 lets the system pick a free port, read back below. The system completes connections
    // to a listening socket by itself, but no greeting is ever written, so the client waits until
    // its time-out.
    silentSmtp.listen(QHostAddress::LocalHost, 0);
    page.findChild<QSpinBox*>(QStringLiteral("smtpPortSpin"))->setValue(silentSmtp.serverPort());
    page._test_smtp();
    // The limit lies above the 15 s time-out, so the whole wait is watched, including its end.
    const double smtp = longestStall([&] { return !page.is_smtp_test_running(); }, 20000);
    std::printf("SMTP test against a silent server (15 s time-out): longest GUI stall %.1f ms (target 100)\n", smtp);
    ok &= smtp < 100.0;

    QTcpServer silentImap;
    silentImap.listen(QHostAddress::LocalHost, 0);
    // Shortens the client's time-out to 2,000 ms. It has to be installed before the test starts,
    // since the worker gets its client from this factory.
    ImapTestWorker::set_client_factory_for_testing(
        [](const QString& h, quint16 p, bool s) { return std::make_unique<ImapClient>(h, p, s, 2000); });
    get_settings_manager()->set_imap_use_smtp_credentials(false);
    page.findChild<QLineEdit*>(QStringLiteral("imapHostEdit"))->setText(QStringLiteral("127.0.0.1"));
    page.findChild<QSpinBox*>(QStringLiteral("imapPortSpin"))->setValue(silentImap.serverPort());
    page.findChild<QLineEdit*>(QStringLiteral("imapUsernameEdit"))->setText(QStringLiteral("reader"));
    page.findChild<QLineEdit*>(QStringLiteral("imapPasswordEdit"))->setText(QStringLiteral("pw"));
    page._test_imap();
    const double imap = longestStall([&] { return !page.is_imap_test_running(); });
    // The status text shows how the test ended, so a reader can tell a time-out from an early
    // failure; it does not affect the result.
    std::printf("IMAP test against a silent server (2 s time-out): longest GUI stall %.1f ms (target 100) [%s]\n", imap,
                qPrintable(page.findChild<QLabel*>(QStringLiteral("imapTestStatus"))->text()));
    ok &= imap < 100.0;

    QTemporaryDir out;
    // Must run before the export, or a message box would wait for a click.
    dismissBoxes();
    // Taken before the export is started, so the total includes the call itself as well as the
    // wait for it to finish.
    const auto start = std::chrono::steady_clock::now();
    page._export_to(out.path());
    // Two minutes instead of the default 30 s, as the export writes far more than a connection
    // test does.
    const double exportStall = longestStall([&] { return !page.is_export_running(); }, 120000);
    const double exportMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("export of %d subscribers and %d campaigns: %.0f ms in all, longest GUI stall %.1f ms (target 100)\n",
                SUBSCRIBERS, CAMPAIGNS, exportMs, exportStall);
    ok &= exportStall < 100.0;

    // Called while the page, the servers and the temporary directory still exist; they are
    // destroyed when main returns.
    page.cleanup();
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
