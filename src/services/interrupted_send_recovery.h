#pragma once

#include "utils/date_time.h"

#include <QString>
#include <optional>
#include <vector>

namespace vonnel {

class Session;

// A row whose message may or may not have left before the program ended.
struct InDoubtDelivery {
    qint64 delivery_id = 0;
    qint64 subscriber_id = 0;
    QString email;
    DateTime attempted_at;
};

// One campaign the user must hear about at start: its send was cut off, or rows of it are in doubt.
struct InterruptedSend {
    qint64 campaign_id = 0;
    QString campaign_name;
    bool was_sending = false; // found "sending" with no send running
    QString status;           // the campaign's status after recovery
    int sent = 0;
    int remaining = 0;
    std::vector<InDoubtDelivery> in_doubt;
};

enum class InDoubtChoice { SEND_AGAIN, COUNT_AS_SENT };

// Start-up recovery of sends that a crash or a kill cut off. Nothing here sends mail.
class InterruptedSendRecovery {
public:
    // Every campaign left "sending" that no send of this process holds becomes resumable: "failed" while rows
    // remain or are in doubt (Retry Send reaches only those not yet sent), "sent" when every row was sent.
    // Commits. Returns those campaigns and every other one with rows in doubt, by campaign id.
    static std::vector<InterruptedSend> recover(Session& session);

    // The user's word on one row in doubt: send it again (it becomes an ordinary queued row, and a "sent"
    // campaign becomes "failed" so that Retry Send reaches it) or count it as sent (no message id). A row no
    // longer in doubt is left alone. Then a "failed" campaign with nothing left to send and something sent
    // becomes "sent". Commits; returns false when the row was not in doubt.
    static bool resolve(Session& session, qint64 delivery_id, InDoubtChoice choice);

    // Where the campaign's current occurrence began: the start of its latest recurring run, so that a resume
    // reaches those who lack this occurrence; nothing for a campaign that does not recur (every row counts).
    static OptDateTime occurrence_start(Session& session, qint64 campaign_id);

    struct ResumeCounts {
        int to_send = 0;  // recipients a send would reach now
        int received = 0; // recipients who already have this occurrence
        int in_doubt = 0; // recipients whose row is in doubt: not sent again until the user says so
    };
    // How a send of the campaign to these recipients divides them, the way the batch queue will.
    static ResumeCounts resume_counts(Session& session, qint64 campaign_id, const std::vector<qint64>& recipient_ids,
                                      const OptDateTime& occurrence_start);

    // The rows of one campaign still in doubt, oldest attempt first.
    static std::vector<InDoubtDelivery> in_doubt_rows(Session& session, qint64 campaign_id);
    // One campaign whose rows in doubt the user must hear about, as recover() tells it; none when it has none, or
    // while a send of it runs.
    static std::optional<InterruptedSend> in_doubt_of(Session& session, qint64 campaign_id);
};

} // namespace vonnel
