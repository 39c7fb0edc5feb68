#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <optional>

class QWidget;

namespace vonnel {

class Session;

// The share of a long unit of work done, 0 to 1, as the work reports it from its own thread.
class WorkShare {
public:
    void set(double share) { m_share.store(share); }
    double get() const { return m_share.load(); }

private:
    std::atomic<double> m_share{0};
};

// Runs a unit of database work on a thread and a connection of its own while the window keeps painting: past half
// a second a progress window (title, label) shows the share done and holds the rest of the program's input. The
// work's connection commits when it returns and rolls back when it throws. Gives nothing on success, else the
// reason in the user's words. A session on a database in memory has no second connection: the work runs on it,
// on this thread.
std::optional<QString> run_write_in_background(QWidget* owner, Session& session, const QString& title,
                                               const QString& label,
                                               const std::function<void(Session&, WorkShare&)>& work);

} // namespace vonnel
