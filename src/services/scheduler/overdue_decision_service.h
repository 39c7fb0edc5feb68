#pragma once

#include "services/scheduler/overdue_campaign_decision.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vonnel {

class CampaignScheduler;
class Session;

// Carries out the user's choices for the campaigns that became overdue while the program was not running: the
// cancellations, the runs put off and the runs skipped on the window's session, and the sends on whatever thread
// calls send().
class OverdueDecisionService {
public:
    // A campaign the user chose "Send Now" for; the send itself goes through send().
    struct SendItem {
        qint64 scheduled_campaign_id = 0; // 0: a campaign marked "scheduled" without a schedule row
        qint64 campaign_id = 0;
        QString campaign_name;
    };

    struct Outcome {
        int cancelled = 0;
        int deferred = 0;
        int skipped = 0;
        std::vector<SendItem> sends;
        // Decisions that cannot be carried out however often they are tried again, one "'Name': why" each.
        QStringList not_done;
        // Decisions not carried out because of what stood in the way (another program holding the file, a full
        // disk): nothing of them was written, and the user may try them again. The sends are kept with them then
        // (sends is empty).
        QList<OverdueCampaignDecision> kept;
        QString kept_reason; // in the user's words, as every other road says it
    };

    // session: the window's (the scheduler's own); it waits briefly for a lock, so that another program's lock is
    // told within a second and the decisions left are kept instead of each waiting in turn.
    OverdueDecisionService(Session& session, CampaignScheduler& scheduler);

    // Never throws.
    Outcome apply(const QList<OverdueCampaignDecision>& decisions);

    // Sends one campaign chosen for "Send Now" through the scheduler's road (claim, send, history row, next
    // occurrence), on the calling thread with sessions of its own. Nothing when it went out; otherwise why not.
    // Never throws.
    static std::optional<QString> send(CampaignScheduler& scheduler, const SendItem& item);

private:
    Session& m_session;
    CampaignScheduler& m_scheduler;
};

} // namespace vonnel
