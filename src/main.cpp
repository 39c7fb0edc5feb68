#include "models/database.h"
#include "models/database_damage_check.h"
#include "models/database_error_text.h"
#include "services/settings_manager.h"
#include "startup.h"
#include "ui/components/lazy_icon_style.h"
#include "ui/components/message_box.h"
#include "ui/components/theme_manager.h"
#include "ui/components/wheel_focus_guard.h"
#include "ui/first_paint_report.h"
#include "ui/main_window.h"
#include "utils/logging.h"
#include "version.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <fontconfig/fontconfig.h>
#include <functional>
#include <future>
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

int runApplication(int argc, char* argv[]) {
    std::future<void> fontConfiguration = readFontConfiguration();
    startup_setup_logging();
    Logger log = get_logger("vonnel_app.main");
    log->info("Starting Non-Profit Vonnel v{}", VERSION_TEXT);

    if (!validate_environment()) {
        log->error("Environment validation failed");
        return 1;
    }

    // The database comes first, needing nothing of Qt's application object: over a large list the first page's
    // total takes longest of everything before the first frame, and it is counted from here while the rest is
    // set up.
    QString databaseProblem;
    std::unique_ptr<Session> session;
    const bool databaseReady = initialize_database(&databaseProblem, &session);
    std::future<qint64> firstTotal;
    if (databaseReady)
        firstTotal = MainWindow::count_subscribers();

    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Non-Profit Vonnel"));
    QApplication::setApplicationVersion(QString::fromLatin1(VERSION_TEXT));
    QApplication::setOrganizationName(QStringLiteral("Ostrevan"));
    QApplication::setStyle(new LazyIconStyle(QStringLiteral("Fusion")));
    install_wheel_focus_guard(&app);
    armAutoDismiss();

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
