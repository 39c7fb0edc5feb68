#pragma once

#include <QObject>
#include <QString>

namespace vonnel {

// Where a send run that no dialog watches (scheduled, recurring, overdue) tells how it ended; the main window
// listens. post() may be called on any thread: receivers on the GUI thread get the signal queued.
class RunReports : public QObject {
    Q_OBJECT
public:
    static RunReports* instance();
    void post(qint64 campaign_id, const QString& report) { emit reported(campaign_id, report); }

signals:
    void reported(qint64 campaign_id, const QString& report);

private:
    RunReports() = default;
};

} // namespace vonnel
