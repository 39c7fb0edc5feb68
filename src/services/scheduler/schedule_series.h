#pragma once

#include "models/scheduled_campaign.h"
#include "utils/date_time.h"
#include "utils/logging.h"

#include <QHash>
#include <QString>
#include <optional>

namespace vonnel {

class Session;

// A recurring campaign's chain of schedules: each run books the next, counted from the wall-clock time the user
// chose for the series, and the campaign shows the run it waits for. The chain's reading and booking, on the
// caller's session; the jobs that run the rows are the scheduler's.
class ScheduleSeries {
public:
    // The earliest run booked for the campaign (its first pending schedule), for a confirmation to name.
    static OptDateTime booked_run(Session& session, qint64 campaign_id);
    // That run with the zone it was chosen in and how it recurs, for the screens that name it. A run still to come
    // is named before a missed one that waits for the user's decision.
    struct BookedRun {
        DateTime at;
        QString timezone;
        QString recurrence; // "once", "weekly", …
        bool recurring() const { return recurrence != QLatin1String("once"); }
    };
    static std::optional<BookedRun> next_booked_run(Session& session, qint64 campaign_id);
    // For every campaign that has schedules: its next booked run, as next_booked_run gives it, and the zone of its
    // latest schedule (the zone the user chose for its runs). For the Campaigns list, in one pass.
    struct CampaignRuns {
        std::optional<BookedRun> next;
        QString zone;
    };
    static QHash<qint64, CampaignRuns> campaign_runs(Session& session);

    // The wall-clock time the user chose for the series this schedule belongs to: every next occurrence counts
    // from it.
    static DateTime anchor_of(Session& session, const ScheduledCampaign& schedule);
    // Books the series' first occurrence after now (or after the schedule's time) and commits; the new row, for the
    // scheduler to give a job, or nothing when the series has its next run booked already.
    static std::optional<ScheduledCampaign> book_next(Session& session, const ScheduledCampaign& schedule,
                                                      const Logger& logger);
    // A "scheduled" campaign shows the run it waits for; uncommitted.
    static void show_next_run(Session& session, qint64 campaign_id, const DateTime& next);
};

} // namespace vonnel
