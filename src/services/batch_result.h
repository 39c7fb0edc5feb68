#pragma once

#include "services/send_status.h"
#include "utils/date_time.h"

#include <QString>
#include <QStringList>

namespace vonnel {

// Counts of one batch (or of several, summed with add()). total is the size of the batch taken, not the
// sum of the others when a batch ends early.
struct BatchResult {
    int total = 0;
    int sent = 0;
    int failed = 0;
    int retried = 0;
    int skipped = 0;
    // Rows not sent because their subscriber was no longer a recipient when the queue came to them; they are
    // neither sent nor failed sends.
    int left_out_no_consent = 0;    // valid consent gone
    int left_out_not_recipient = 0; // no longer among the campaign's recipients (left its segment)
    // Rows the peer refused for now (its rate limit, an outage, after the retries) or whose send met refused
    // credentials: nothing went out, they stay queued, and the queue paused.
    int deferred = 0;
    // Rows whose message went out without an answer (a time-out, a lost line): the peer may have accepted them.
    // They stay queued and in doubt, as after a crash, and go again only at the user's word.
    int in_doubt = 0;
    // Recipients the peer refused for now on their own (an SMTP 4xx to RCPT): set aside and tried again later in
    // the run (set_aside), and those still refused then, which stay queued for a later send (refused_for_now).
    int set_aside = 0;
    int refused_for_now = 0;
    // What stopped the run so, in the peer's words (the send's error text), and its status; and when the peer said
    // the rest could go (Retry-After), if it said.
    QString stopped_by;
    SendStatus stopped_status = SendStatus::SUCCESS;
    OptDateTime resume_after;
    qint64 resume_wait_seconds = 0; // the wait asked for, from the refusal
    bool stopped_unreached = false;  // no connection to the peer could be made
    QStringList errors;

    int left_out() const { return left_out_no_consent + left_out_not_recipient; }
    // Rows of the batch dealt with so far, whatever became of them.
    int handled() const { return sent + failed + skipped + left_out() + in_doubt; }

    void add_success() { ++sent; }
    void add_failure(const QString& error) {
        ++failed;
        errors.append(error);
    }
    void add_retry_success() {
        ++retried;
        ++sent;
    }
    void add_skipped() { ++skipped; }

    // Field by field, errors appended in order.
    void add(const BatchResult& other) {
        total += other.total;
        sent += other.sent;
        failed += other.failed;
        retried += other.retried;
        skipped += other.skipped;
        left_out_no_consent += other.left_out_no_consent;
        left_out_not_recipient += other.left_out_not_recipient;
        deferred += other.deferred;
        in_doubt += other.in_doubt;
        set_aside += other.set_aside;
        refused_for_now += other.refused_for_now;
        if (!other.stopped_by.isEmpty()) {
            stopped_unreached = other.stopped_unreached;
            stopped_by = other.stopped_by;
            stopped_status = other.stopped_status;
            resume_after = other.resume_after;
            resume_wait_seconds = other.resume_wait_seconds;
        }
        errors += other.errors;
    }
};

} // namespace vonnel
