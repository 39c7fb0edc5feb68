#pragma once

#include "services/run_summary.h"
#include "utils/date_time.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace vonnel {

class Session;

// How a run of a campaign stands, read from its own delivery rows (each row names the send that queued it last, and
// no event moves that): the one account that the campaign list, its counts bar and tooltips, the editor, the send
// dialog, the run reports, the schedule's history rows, Analytics and the report exporter all tell.
struct DeliveryAccount {
    qint64 sent = 0;      // went out (later events such as "opened" included); a bounce is not among them
    qint64 delivered = 0; // of the sent, those the provider said reached the mailbox (or opened, clicked, unsubscribed)
    qint64 failed = 0;    // failed sends and bounces, not the rows left out
    qint64 bounced = 0;   // of the failed, those the receiving server sent back after they went out
    // The people (each once) whose send failed and whom a send of the failures could reach now:
    qint64 retryable = 0;           // refused for now ("451 Greylisted")
    qint64 permanent = 0;           // refused for good ("550 5.1.1 User unknown")
    qint64 queued = 0;              // still to go, the rows in doubt among them
    qint64 in_doubt = 0;            // queued rows whose message may have left before the program ended
    qint64 left_out = 0;            // never sent: the subscriber was no longer a recipient
    qint64 left_out_no_consent = 0; // of the left out, those without valid consent
    OptDateTime first_sent_at;      // the first message that went out: what every page calls Sent At
    OptDateTime last_sent_at;
    QStringList causes; // the failures' own texts, each once

    // Counts n rows of this status as every account counts them (the rows left out are told apart by their texts,
    // which this does not read).
    void add_rows(const QString& status, qint64 n);

    // The rows the run was for.
    qint64 run_rows() const { return sent + failed + queued; }
    qint64 left_out_not_recipient() const { return left_out - left_out_no_consent; }
    // Failed sends a send of the failures could reach now.
    qint64 reachable_failures() const { return retryable + permanent; }
    // Still queued and sure not to have gone out.
    qint64 remaining() const { return queued - in_doubt; }

    // The rows of the campaign's current occurrence (every row of a campaign that does not recur).
    static DeliveryAccount of_campaign(Session& session, qint64 campaign_id);
    // What the send that began at run_start (BatchQueue::run_started_at) did: the rows it stamped, whatever later
    // sends or events did to the campaign's other rows.
    static DeliveryAccount of_run(Session& session, qint64 campaign_id, const DateTime& run_start);
    // What the sends begun at or after since did (a scheduled run, which starts before its send stamps its rows):
    // since is a RunStart, so no earlier run's row is among them.
    static DeliveryAccount of_runs_since(Session& session, qint64 campaign_id, const DateTime& since);
    // Every campaign's current occurrence (or those of the ids given), in two grouped queries for a whole page (no
    // causes, no send times: the campaign's stored Sent At is the first send); campaigns without rows are absent.
    static QHash<qint64, DeliveryAccount> of_campaigns(Session& session,
                                                       const std::optional<std::vector<qint64>>& ids = std::nullopt);

    // A query of where each recurring campaign's current occurrence began (columns cid and start); a campaign that
    // does not recur is absent, all its rows being its run's.
    static const char* occurrences_sql();
    // The SQL condition on delivery_logs (of the table alias given) that picks the rows of sends begun at or after a
    // time, bound twice: a row no send stamped (one a file written before the run column holds) is read by when it
    // was made.
    static std::string run_since_sql(const char* table = "");
    // The rows of an occurrence begun at that time (bound twice): rows of runs begun since, and those still queued
    // untried (they never went out, so they serve it too); an earlier run's doubt stays that run's.
    static const std::string& occurrence_condition();
    // A failure text that says the refusal is for good: an SMTP 5xx reply or a 5.x.x status.
    static bool is_permanent_refusal(const QString& error);
    // The SQL expression that stores a campaign's Sent At (the first send of its current occurrence, none while
    // nothing went out), for the campaign row named campaigns.id.
    static const std::string& sent_at_sql();

    // A "failed" campaign some of whose run went out, or whose run was cut short with rows still queued: Retry Send
    // sends the rest.
    bool resumable(const QString& status) const {
        return status == QLatin1String("failed") && (sent > 0 || queued > 0);
    }
    // A "failed" campaign some of whose run went out.
    bool partly_sent(const QString& status) const { return status == QLatin1String("failed") && sent > 0; }
    // A campaign whose run counts on the pages that tell what went out (Analytics, its tools): a sent one, or one cut
    // short after some of its messages went out.
    bool went_out(const QString& status) const {
        return status == QLatin1String("sent") || (status == QLatin1String("failed") && sent > 0);
    }
    // A "sent" campaign some of whose recipients its run did not reach.
    bool sent_with_failures(const QString& status) const { return status == QLatin1String("sent") && failed > 0; }
    // Such a campaign has failed sends that a send of the failures would reach.
    bool can_send_failures(const QString& status) const {
        return status == QLatin1String("sent") && reachable_failures() > 0;
    }
    // "Partly sent (84 of 110)", "Sent with failures (11 of 14)", or the status's own label.
    QString status_text(const QString& status, const QString& label) const;
    // The run told in the report's words.
    RunSummary summary(bool has_segment) const;
};

} // namespace vonnel
