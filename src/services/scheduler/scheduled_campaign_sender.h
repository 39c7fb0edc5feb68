#pragma once

#include "services/scheduler/campaign_scheduler.h"

#include <QString>
#include <optional>

namespace vonnel {

// What one scheduled send did.
struct ScheduledSendOutcome {
    qint64 sent = 0;
    qint64 failed = 0;
    qint64 left_out = 0;  // queued rows of subscribers who were no longer recipients
    qint64 remaining = 0; // rows still queued when the run ended
    // Why the run did not complete: nothing was sent, or it stopped with recipients still to send.
    std::optional<QString> failure_reason;
    // The claim refused it: a draft, or a run the user cancelled. Nothing was sent.
    bool refused = false;
    QString campaign_name;
    // What the main window tells the user of this run; empty when the campaign was not found.
    QString report;
};

// The main window's scheduled send: one campaign, without any dialog, through the configured provider. It works
// on a session of its own and touches no widget, so it runs on the scheduler's pool threads as well as on a
// worker of the overdue dialog.
class ScheduledCampaignSender {
public:
    // Sends the campaign the id names and leaves its status "sent" (anything went out and nothing is left queued)
    // or "failed", which keeps a run the daily limit cut short resumable: Retry Send sends only the rest. A draft
    // is never sent. When the final status cannot be written it is tried again (CampaignStatusRetry) and the
    // counts are kept. The report goes to RunReports. Never throws.
    static ScheduledSendOutcome execute(qint64 campaign_id);

    // The callback handed to the scheduler: execute, and when a stored schedule's run did not complete (nothing
    // sent, or recipients left queued), raise the reason so that the schedule and its history record it.
    static CampaignScheduler::SendCallback scheduler_callback();
};

} // namespace vonnel
