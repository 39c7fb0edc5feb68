#include "ui/scheduling/overdue_send_worker.h"

#include "services/scheduler/campaign_scheduler.h"
#include "utils/logging.h"

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.main_window");
    return l;
}
} // namespace

OverdueSendWorker::OverdueSendWorker(CampaignScheduler& scheduler, std::vector<Item> items, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_items(std::move(items)) {}

void OverdueSendWorker::run() {
    const int total = int(m_items.size());
    int executed = 0;
    for (int i = 0; i < total; ++i) {
        if (m_stop.load())
            break;
        const Item& item = m_items[size_t(i)];
        emit progress(i, total, item.campaign_name);
        try {
            if (item.scheduled_campaign_id > 0) {
                if (m_scheduler.execute_campaign(item.scheduled_campaign_id).executed)
                    ++executed;
            } else if (m_scheduler.execute_unscheduled_campaign(item.campaign_id)) {
                ++executed;
            }
        } catch (const std::exception& e) {
            logger()->error("Error handling decision for campaign {}: {}", item.campaign_id, e.what());
        } catch (...) {
            logger()->error("Error handling decision for campaign {}: unknown error", item.campaign_id);
        }
    }
    emit progress(total, total, QString());
    emit finished(executed);
}

} // namespace vonnel
