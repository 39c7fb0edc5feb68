/*
 * Sends the queued campaigns in order, collecting a success count and failure texts that go out
 * together in one closing signal.
 */
#include "ui/scheduling/overdue_send_worker.h"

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
        // Read between items only, so a stop never cuts a send short; campaigns not reached count
        // neither as sent nor as failed.
        if (m_stop.load())
            break;
        const Item& item = m_items[size_t(i)];
        emit progress(i, total, item.campaign_name);
        // Counted only once the run says what went out: a send that failed is named with its reason.
        const std::optional<QString> failure = OverdueDecisionService::send(m_scheduler, item);
        if (failure) {
            logger()->warn("Overdue campaign {} was not sent: {}", item.campaign_id, *failure);
            failures << item.campaign_name + QStringLiteral(": ") + *failure;
        } else {
            ++sent;
        }
    }
    // Index equal to total with an empty name marks the end, after a stop as well.
    emit progress(total, total, QString());
    emit finished(sent, failures);
}

} // namespace vonnel
