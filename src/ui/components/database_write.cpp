/*
 * Runs the window's database work and turns a thrown exception into a log line and an error box.
 * run_database_write commits or rolls back around the caller's work, while run_database_step
 * leaves the transaction to its caller. Both take down the wait cursor before the box opens.
 */
#include "ui/components/database_write.h"

#include "models/database.h"
#include "models/database_error_text.h"
#include "ui/components/busy_cursor.h"
#include "ui/components/message_box.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <sqlite3.h>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.components.database_write");
    return l;
}

// A rollback that throws is logged and goes no further, so the error that led to it can still be
// shown.
void rollbackQuietly(Session& session) {
    try {
        session.rollback();
    } catch (const std::exception& e) {
        logger()->error("Rollback failed: {}", e.what());
    }
}

void showFailure(QWidget* owner, const QString& failure, const std::exception& error, const QString& logText) {
    logger()->error("{}", (logText.isEmpty() ? failure : logText).arg(QString::fromUtf8(error.what())).toStdString());
    MessageBox::critical(owner, QStringLiteral("Error"), failure.arg(database_failure_reason(error)));
}

} // namespace

void wait_briefly_for_locks(Session& session) {
    if (session.handle())
        session.setBusyTimeout(GUI_LOCK_WAIT_MS);
}

QString database_failure_reason(const std::exception& error) {
    if (const auto* invalid = dynamic_cast<const InvalidArgument*>(&error))
        return invalid->message();
    return database_error_text(error);
}

void report_database_failure(QWidget* owner, Session& session, const QString& failure, const std::exception& error,
                             const QString& logText) {
    // The rollback comes before the box, which blocks until the user closes it; the other way
    // round the transaction would stay open all that time.
    rollbackQuietly(session);
    showFailure(owner, failure, error, logText);
}

bool run_database_step(QWidget* owner, const QString& failure, const std::function<bool()>& step) {
    BusyCursor busy;
    try {
        return step();
    } catch (const std::exception& e) {
        busy.release();
        showFailure(owner, failure, e, QString());
        return false;
    }
}

bool run_database_write(QWidget* owner, Session& session, const QString& failure, const std::function<bool()>& work,
                        const QString& logText) {
    BusyCursor busy;
    try {
        if (!work()) {
            rollbackQuietly(session);
            return false;
        }
        // A commit that throws lands in the catch below, so it too is rolled back and reported.
        session.commit();
        return true;
    } catch (const std::exception& e) {
        busy.release();
        report_database_failure(owner, session, failure, e, logText);
        return false;
    }
}

} // namespace vonnel
