#include "models/database.h"
#include "models/database_damage_check.h"
#include "models/database_error_text.h"
#include "models/schema_upgrade.h"
#include "services/settings_manager.h"
#include "startup.h"
#include "ui/components/lazy_icon_style.h"
#include "ui/components/message_box.h"
#include "ui/components/theme_manager.h"
#include "ui/components/wheel_focus_guard.h"
#include "ui/first_paint_report.h"
#include "ui/main_window.h"
#include "utils/logging.h"
#include "services/send_registry.h"
#include "version.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <functional>
#include <future>
#include <unistd.h>
#include <utility>

using namespace vonnel;

namespace {

const QString START_LOG_HINT = QStringLiteral(
    "The details are in the program's log, written to its standard output: start it from a terminal to read them.");

// Test seam: VONNEL_AUTO_DISMISS_DIALOGS=1 answers every modal box as soon as it shows, so the start-up
// failures can be checked from a child process.
void armAutoDismiss() {
    if (qEnvironmentVariableIntValue("VONNEL_AUTO_DISMISS_DIALOGS") != 1)
        return;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                std::fprintf(stderr, "[dialog] %s: %s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
            w->close();
        }
    });
    timer->start(50);
}

// Runs work once the window has painted its first frame: reading the whole file alongside would slow that frame.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QObject* parent, std::function<void()> work) : QObject(parent), m_work(std::move(work)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_work) {
            // After the paint event has been handled.
            QTimer::singleShot(0, this, std::exchange(m_work, {}));
        }
        return false;
    }

private:
    std::function<void()> m_work;
};

// Fontconfig reads its configuration and font caches the first time a widget measures text: some 6 ms on the
// window's thread before the first frame. Read on a thread of its own while the database and the application are
// set up, it is ready by then; FcInit is safe from any thread, and Qt's own call to it then finds the work done.
std::future<void> readFontConfiguration() {
    return std::async(std::launch::async, [] { FcInit(); });
}

// A daily start makes the file ready in a few milliseconds; an older file's upgrade over a long history takes
// seconds. Past this the user is shown what is happening, not a screen without a window.
constexpr auto UPGRADE_NOTICE_AFTER = std::chrono::milliseconds(400);

bool waitForDatabase(std::future<bool>& start, const Logger& log) {
    // Test seam: VONNEL_UPGRADE_NOTICE_AFTER_MS sets the wait before the window shows.
    bool seam = false;
    const int seamMs = qEnvironmentVariableIntValue("VONNEL_UPGRADE_NOTICE_AFTER_MS", &seam);
    const auto after = seam ? std::chrono::milliseconds(seamMs) : UPGRADE_NOTICE_AFTER;
    if (start.wait_for(after) == std::future_status::ready)
        return start.get();
    log->info("The database is not ready yet: showing the start's progress");
    QWidget notice;
    notice.setWindowTitle(QStringLiteral("Non-Profit Vonnel"));
    auto* layout = new QVBoxLayout(&notice);
    auto* text =
        new QLabel(QStringLiteral("Getting the database ready…\n\nA file made by an earlier version is brought "
                                  "up to date once, in one step: with years of history this takes a while. "
                                  "Please wait; nothing is lost if the computer stops meanwhile."),
                   &notice);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* bar = new QProgressBar(&notice);
    bar->setRange(0, 0); // until the upgrade has weighed its steps, the bar only shows that it runs
    bar->setTextVisible(true);
    layout->addWidget(bar);
    // The wrapped text takes the height it needs at the window's width.
    const int width = 460;
    const int height = notice.heightForWidth(width);
    notice.resize(width, height > 0 ? height : notice.sizeHint().height());
    notice.show();
    while (start.wait_for(std::chrono::milliseconds(15)) != std::future_status::ready) {
        if (const UpgradeProgress p = upgrade_progress(); p.total > 0) {
            bar->setRange(0, 1000);
            // Never full while the window shows.
            bar->setValue(std::min(999, int(p.share * 1000)));
            bar->setFormat(upgrade_progress_text(p));
        }
        QApplication::processEvents(QEventLoop::AllEvents, 15);
    }
    return start.get();
}

// SIGTERM, as a log-out or shut-down sends it, is heard on the window's thread through a pipe (a signal handler
// may do no more than write to one): every send is asked to stop, its window closes once the send has ended, then
// the main window closes as File, Exit closes it.
class EndRequest : public QObject {
public:
    EndRequest() {
        if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &EndRequest::heard);
        struct sigaction action {};
        action.sa_handler = [](int) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
    }

private:
    void heard() {
        char bytes[16];
        while (::read(s_pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (m_ending)
            return;
        m_ending = true;
        get_logger("vonnel_app.main")->warn("Asked to end (SIGTERM): stopping every send, then closing");
        SendRegistry::stop_all();
        auto* step = new QTimer(this);
        QElapsedTimer waited;
        waited.start();
        // One window at a time, from the topmost: a dialog's own loop ends before the window under it closes.
        connect(step, &QTimer::timeout, this, [waited] {
            if (SendRegistry::any_sending() && waited.elapsed() < 20000)
                return;
            if (QWidget* modal = QApplication::activeModalWidget()) {
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                else
                    modal->close();
                return;
            }
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<MainWindow*>(w); window && window->isVisible())
                    window->close();
            QCoreApplication::quit();
        });
        step->start(50);
    }

    static inline int s_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    bool m_ending = false;
};

int runApplication(int argc, char* argv[]) {
    std::future<void> fontConfiguration = readFontConfiguration();
    startup_setup_logging();
    Logger log = get_logger("vonnel_app.main");
    log->info("Starting Non-Profit Vonnel v{}", VERSION_TEXT);

    if (!validate_environment()) {
        log->error("Environment validation failed");
        return 1;
    }

    // The application object comes first: Qt takes the first thread that uses it for its main thread, and the
    // database thread below uses Qt's types.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    // The database is made ready on a thread of its own while the rest of the application is set up; the first
    // page's total is counted from then on, as it takes longest of everything before the first frame. The session
    // it hands over is used by this thread alone from then on.
    QString databaseProblem;
    std::unique_ptr<Session> session;
    std::future<bool> databaseStart = std::async(std::launch::async, [&databaseProblem, &session] {
        const bool ready = initialize_database(&databaseProblem, &session);
        return ready;
    });
    EndRequest endRequest; // SIGTERM (a log-out, a shut-down) ends the program as File, Exit does
    QApplication::setApplicationName(QStringLiteral("Non-Profit Vonnel"));
    QApplication::setApplicationVersion(QString::fromLatin1(VERSION_TEXT));
    QApplication::setOrganizationName(QStringLiteral("Ostrevan"));
    QApplication::setStyle(new LazyIconStyle(QStringLiteral("Fusion")));
    install_wheel_focus_guard(&app);
    armAutoDismiss();

    const bool databaseReady = waitForDatabase(databaseStart, log);
    std::future<qint64> firstTotal;
    if (databaseReady)
        firstTotal = MainWindow::count_subscribers();

    if (!databaseReady) {
        // A file that is not ours to use is named with the reason. The log goes to standard output only (no log
        // file is written), so the box says where the details are.
        const QString reason = databaseProblem.isEmpty() ? QString() : databaseProblem + QStringLiteral("\n\n");
        QMessageBox::critical(nullptr, QStringLiteral("Database Error"),
                              QStringLiteral("Failed to initialize the database.\n\n%1%2").arg(reason, START_LOG_HINT));
        return 1;
    }
    // The lock on the file goes when everything that used it has: after the window, at the end of this function.
    struct ReleaseLock {
        ~ReleaseLock() { engine()->releaseInstanceLock(); }
    } releaseLock;

    try {
        get_theme_manager()->apply_settings();
        log->info("Accessibility settings applied");
        // A settings file that could not be read was put aside and the program starts on the defaults: said
        // before anything else, so that the user knows why the settings look new.
        if (const QString found = get_settings_manager()->load_problem(); !found.isEmpty())
            MessageBox::warning(nullptr, QStringLiteral("Settings"), found);

        // Reading it twice at once would cost more than waiting for the reading under way.
        fontConfiguration.wait();
        log->info("Creating main window");
        MainWindow window(nullptr, std::move(firstTotal), std::move(session), MainWindow::Writers::WHEN_TOLD);
        FirstPaintReport::armIfRequested(&window);
        window.show();
        // The whole file is read once meanwhile: damage no statement has met yet stops all writes and is told.
        // What writes of itself (the interrupted-send recovery, the scheduler, the overdue check) waits for it:
        // on a damaged file it never starts.
        DatabaseDamageCheck damageCheck(engine());
        QObject::connect(&damageCheck, &DatabaseDamageCheck::damaged, &window, [&window] {
            MessageBox::critical(&window, QStringLiteral("Database Error"), DAMAGED_DATABASE_TEXT);
        });
        QObject::connect(&damageCheck, &DatabaseDamageCheck::finished, &window, [&window, log] {
            if (engine()->damaged())
                log->warn("The database file is damaged: no scheduler, overdue check or send recovery is started");
            else
                window.start_writers();
        });
        // A database in memory has no file to read: nothing to wait for.
        if (engine()->path() == QLatin1String(":memory:"))
            window.start_writers();
        else
            window.installEventFilter(new AfterFirstPaint(&window, [&damageCheck] { damageCheck.start(); }));
        log->info("Application ready");
        // Test seam: VONNEL_EXIT_AFTER_MS closes the window as File, Exit would.
        if (const int ms = qEnvironmentVariableIntValue("VONNEL_EXIT_AFTER_MS"); ms > 0)
            QTimer::singleShot(ms, &window, &QWidget::close);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    return runApplication(argc, argv);
}
