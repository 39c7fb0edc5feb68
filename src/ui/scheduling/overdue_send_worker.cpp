#include "ui/scheduling/overdue_send_worker.h"

#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/scheduled_campaign_sender.h"
#include "utils/logging.h"

#include <optional>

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
    int sent = 0;
    QStringList failures;
    for (int i = 0; i < total; ++i) {
        if (m_stop.load())
            break;
        const Item& item = m_items[size_t(i)];
        emit progress(i, total, item.campaign_name);
        // Counted only once the run says what went out: a send that failed is named with its reason.
        std::optional<QString> failure;
        try {
            if (item.scheduled_campaign_id > 0) {
                const ScheduleRunResult run = m_scheduler.execute_campaign(item.scheduled_campaign_id);
                if (!run.executed)
                    failure = run.status == QLatin1String("cancelled")
                                  ? QStringLiteral("its run was stopped before it was sent")
                                  : QStringLiteral("its schedule was no longer pending");
                else if (run.error_message)
                    failure = *run.error_message;
            } else {
                std::optional<ScheduledSendOutcome> outcome;
                const bool claimed = m_scheduler.execute_unscheduled_campaign(
                    item.campaign_id, [&outcome](qint64 id) { outcome = ScheduledCampaignSender::execute(id); });
                if (!claimed)
                    failure = QStringLiteral("it was no longer due");
                else if (outcome && outcome->failure_reason)
                    failure = *outcome->failure_reason;
            }
        } catch (const std::exception& e) {
            logger()->error("Error handling decision for campaign {}: {}", item.campaign_id, e.what());
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            logger()->error("Error handling decision for campaign {}: unknown error", item.campaign_id);
            failure = QStringLiteral("Unknown error");
        }
        if (failure) {
            logger()->warn("Overdue campaign {} was not sent: {}", item.campaign_id, *failure);
            failures << item.campaign_name + QStringLiteral(": ") + *failure;
        } else {
            ++sent;
        }
    }
    emit progress(total, total, QString());
    emit finished(sent, failures);
}

} // namespace vonnel
