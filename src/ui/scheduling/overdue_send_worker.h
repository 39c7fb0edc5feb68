#pragma once

#include "services/scheduler/overdue_decision_service.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <vector>

namespace vonnel {

class CampaignScheduler;

// Runs the sends of the overdue campaigns the user chose "Send Now" for, one after another, on a thread of its own
// (OverdueDecisionService::send does each).
class OverdueSendWorker : public QObject {
    Q_OBJECT
public:
    using Item = OverdueDecisionService::SendItem;

    OverdueSendWorker(CampaignScheduler& scheduler, std::vector<Item> items, QObject* parent = nullptr);

    // Thread-safe: no further campaign is started; the one being sent goes to its end.
    void request_stop() { m_stop.store(true); }

    // Runs every item; emits progress before each and finished at the end. Never throws.
    void run();

signals:
    void progress(int index, int total, const QString& campaign_name);
    // sent: campaigns whose run completed. failures: one "<name>: <reason>" per campaign that was not (fully) sent.
    void finished(int sent, const QStringList& failures);

private:
    CampaignScheduler& m_scheduler;
    std::vector<Item> m_items;
    std::atomic<bool> m_stop{false};
};

} // namespace vonnel
