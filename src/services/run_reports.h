#pragma once

#include <QObject>
#include <QString>

namespace vonnel {

// Where a send run that no dialog watches (scheduled, recurring, overdue) tells how it ended; the main window
// listens. Both calls may be made on any thread: receivers on the GUI thread get the signals queued.
class RunReports : public QObject {
    Q_OBJECT
public:
    static RunReports* instance();
    void post(qint64 campaign_id, const QString& report) { emit reported(campaign_id, report); }
    // The scheduler's bookkeeping of a run is over (its history row, the next booking of a recurring
    // schedule): what a list shows of the campaign is final only from here, which is after the report.
    void end_run(qint64 campaign_id) { emit run_ended(campaign_id); }

signals:
    void reported(qint64 campaign_id, const QString& report);
    void run_ended(qint64 campaign_id);

private:
    RunReports() = default;
};

} // namespace vonnel
