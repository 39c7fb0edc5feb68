/*
 * Runs a caller's database work off the calling thread and waits for it in a nested event loop, so
 * that the window goes on painting. The worker opens its own Session on the same Engine, and runOn
 * commits or rolls back and turns an exception into a reason. Meanwhile a timer copies the
 * WorkShare that both threads hold into the progress window.
 */
#include "ui/components/background_write.h"

#include "models/database.h"
#include "ui/components/database_write.h"
#include "utils/logging.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QTimer>
#include <QtConcurrent>
#include <memory>

namespace vonnel {

namespace {

// Commits what work wrote, or rolls it back and gives the reason.
std::optional<QString> runOn(Session& session, const std::function<void(Session&, WorkShare&)>& work,
                             WorkShare& share) {
    try {
        work(session, share);
        session.commit();
        return std::nullopt;
    } catch (const std::exception& e) {
        // A rollback that throws as well is swallowed, so that the first error is the one logged
        // and returned.
        try {
            session.rollback();
        } catch (...) {
        }
        get_logger("vonnel_app.ui.components.background_write")->error("Background write failed: {}", e.what());
        return database_failure_reason(e);
    }
}

} // namespace

std::optional<QString> run_write_in_background(QWidget* owner, Session& session, const QString& title,
                                               const QString& label,
                                               const std::function<void(Session&, WorkShare&)>& work) {
    const std::shared_ptr<Engine> engine = session.engine();
    auto share = std::make_shared<WorkShare>();
    if (engine->path() == QLatin1String(":memory:"))
        return runOn(session, work, *share);

    // The null cancel text leaves out the cancel button. The range is in thousandths: a share of
    // 0.25 shows as 250.
    QProgressDialog progress(label, QString(), 0, 1000, owner);
    progress.setWindowTitle(title);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(500);
    // Otherwise a share of 1, reported before the commit is through, would reset and hide the
    // window too early.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);

    QFutureWatcher<std::optional<QString>> watcher;
    QEventLoop loop;
    // Connected before setFuture, so that the end of very short work is not missed.
    QObject::connect(&watcher, &QFutureWatcher<std::optional<QString>>::finished, &loop, &QEventLoop::quit);
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, &progress, [&] { progress.setValue(int(share->get() * 1000)); });
    // The work holds what it reads by value: the window may be closed before it ends.
    watcher.setFuture(QtConcurrent::run([engine, share, work] {
        Session own(engine);
        std::optional<QString> failure = runOn(own, work, *share);
        own.close();
        return failure;
    }));
    tick.start();
    // Once the watcher has reported the end, no further quit would come to leave the loop.
    if (!watcher.isFinished())
        loop.exec();
    tick.stop();
    progress.setValue(1000);
    return watcher.result();
}

} // namespace vonnel
