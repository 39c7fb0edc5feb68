#pragma once

#include "models/database.h"

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace vonnel {

class Session;

// How long the window's own connection waits for another program's write lock. The window cannot paint while it
// waits, so the wait is kept short and the message asks the user to try again instead.
inline constexpr int GUI_LOCK_WAIT_MS = GUI_THREAD_LOCK_WAIT_MS;

// Gives the window's connection the short lock wait above.
void wait_briefly_for_locks(Session& session);

// The reason a unit of database work failed, in the user's words: a refused value's own message, otherwise what
// the database said (another program holding the file, a full disk...).
QString database_failure_reason(const std::exception& error);

// Rolls back what the work began, logs the error and shows an "Error" box: failure with the reason filled in for %1.
// The log line is logText (or failure) with the library's own text for %1.
void report_database_failure(QWidget* owner, Session& session, const QString& failure, const std::exception& error,
                             const QString& logText = QString());

// Runs GUI-thread database work under the wait cursor, without committing: a thrown error is logged and shown as
// failure with its reason and gives false, so the caller keeps the form as it was typed.
bool run_database_step(QWidget* owner, const QString& failure, const std::function<bool()>& step);

// The same for work that writes: commits when work returns true; rolls back when it returns false (it has said why
// itself) or throws (shown as above). Every slot that writes goes through here, so each says the same about a lock
// and the session is free again for the next try.
bool run_database_write(QWidget* owner, Session& session, const QString& failure, const std::function<bool()>& work,
                        const QString& logText = QString());

} // namespace vonnel
