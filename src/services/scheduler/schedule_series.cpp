#include "services/scheduler/schedule_series.h"

#include "models/database.h"
#include "repositories/base_repository.h"
#include "services/scheduler/timezone_utils.h"

#include <algorithm>

namespace vonnel {

OptDateTime ScheduleSeries::booked_run(Session& session, qint64 campaign_id) {
    if (const std::optional<BookedRun> run = next_booked_run(session, campaign_id))
        return run->at;
    return std::nullopt;
}

std::optional<ScheduleSeries::BookedRun> ScheduleSeries::next_booked_run(Session& session, qint64 campaign_id) {
    auto q = session.query("SELECT scheduled_time, timezone, recurrence_type FROM scheduled_campaigns "
                           "WHERE campaign_id = ? AND status = 'pending' AND is_active = 1 "
                           "ORDER BY scheduled_time <= ?, scheduled_time, id LIMIT 1",
                           campaign_id, DateTime::now());
    if (!q.next())
        return std::nullopt;
    const OptDateTime at = q.toDateTime(0);
    if (!at)
        return std::nullopt;
    return BookedRun{*at, q.toText(1), q.toText(2)};
}

QHash<qint64, ScheduleSeries::CampaignRuns> ScheduleSeries::campaign_runs(Session& session) {
    QHash<qint64, CampaignRuns> out;
    {
        auto q = session.query("SELECT campaign_id, timezone FROM scheduled_campaigns ORDER BY id");
        while (q.next()) // the latest comes last and stays
            out[q.toInt(0)].zone = q.toText(1);
    }
    auto q = session.query("SELECT campaign_id, scheduled_time, timezone, recurrence_type FROM scheduled_campaigns "
                           "WHERE status = 'pending' AND is_active = 1 "
                           "ORDER BY scheduled_time <= ? DESC, scheduled_time DESC, id DESC",
                           DateTime::now());
    while (q.next()) { // the one next_booked_run names comes last and stays
        if (const OptDateTime at = q.toDateTime(1))
            out[q.toInt(0)].next = BookedRun{*at, q.toText(2), q.toText(3)};
    }
    return out;
}

DateTime ScheduleSeries::anchor_of(Session& session, const ScheduledCampaign& schedule) {
    if (schedule.anchor_local())
        return *schedule.anchor_local();
    // A row of an older file: each booking wrote its time into the run it followed (next_run_at), so the chain leads
    // back to the series' first row, whose time (read in its zone) is the anchor. A row is the booked follower of
    // a run only when it is the first row after that run at the booked time: a row the user made at the same time
    // later (after cancelling the booked one) starts a series of its own. Rows that never ran book nothing.
    if (!schedule.id)
        return convert_from_utc(schedule.scheduled_time(), schedule.timezone());
    auto q = session.query(
        "WITH RECURSIVE chain(id, at) AS (SELECT id, scheduled_time FROM scheduled_campaigns WHERE id = ? "
        "UNION SELECT p.id, p.scheduled_time FROM scheduled_campaigns p JOIN chain c "
        "ON p.next_run_at = c.at AND p.id < c.id WHERE p.campaign_id = ? AND p.recurrence_type = ? "
        "AND p.timezone = ? AND p.status IN ('completed', 'failed') "
        "AND NOT EXISTS (SELECT 1 FROM scheduled_campaigns o WHERE o.campaign_id = p.campaign_id "
        "AND o.scheduled_time = p.next_run_at AND o.id > p.id AND o.id < c.id)) "
        "SELECT s.scheduled_time, s.anchor_local FROM chain JOIN scheduled_campaigns s ON s.id = chain.id "
        "ORDER BY chain.id LIMIT 1",
        *schedule.id, schedule.campaign_id(), schedule.recurrence_type(), schedule.timezone());
    if (q.next()) {
        // A first row written after the upgrade knows its anchor.
        if (const OptDateTime anchor = q.toDateTime(1))
            return *anchor;
        if (const OptDateTime at = q.toDateTime(0))
            return convert_from_utc(*at, schedule.timezone());
    }
    return convert_from_utc(schedule.scheduled_time(), schedule.timezone());
}

std::optional<ScheduledCampaign> ScheduleSeries::book_next(Session& session, const ScheduledCampaign& schedule,
                                                           const Logger& logger) {
    // The first occurrence after now on the calendar of the time the user chose: the ones missed while the program
    // was not running (or while the user decided) are covered by the run that just ended, never sent one after
    // another.
    const DateTime now = DateTime::now();
    const DateTime chosen = anchor_of(session, schedule);
    // A missed run the user decided on later: its series went on meanwhile and has its next run booked already.
    // Another series of the same campaign (chosen at another time, or recurring otherwise) is not this one.
    const bool booked = session
                            .scalarInt("SELECT count(*) FROM scheduled_campaigns WHERE campaign_id = ? AND id <> ? "
                                       "AND status = 'pending' AND is_active = 1 AND recurrence_type = ? "
                                       "AND timezone = ? AND anchor_local = ? AND scheduled_time > ?",
                                       schedule.campaign_id(), schedule.id.value_or(0), schedule.recurrence_type(),
                                       schedule.timezone(), chosen, now)
                            .value_or(0) > 0;
    if (booked) {
        session.commit();
        return std::nullopt;
    }
    const QString& type = schedule.recurrence_type();
    const DateTime after = std::max(schedule.scheduled_time(), now);
    const DateTime next = next_local_occurrence_after(chosen, type, schedule.timezone(), after);
    if (now > schedule.scheduled_time()) {
        int skipped = 0;
        for (DateTime t = next_local_occurrence_after(chosen, type, schedule.timezone(), schedule.scheduled_time());
             t < next && skipped < 100000; t = next_local_occurrence_after(chosen, type, schedule.timezone(), t))
            ++skipped;
        if (skipped > 0)
            logger->info("Schedule {}: {} missed occurrences coalesced into this run", schedule.id.value_or(0),
                         skipped);
    }
    ScheduledCampaign following(schedule.campaign_id(), next, schedule.timezone());
    following.set_recurrence_type(type);
    following.set_anchor_local(chosen);
    BaseRepository<ScheduledCampaign>::insertRecord(session, following);
    if (schedule.id)
        session.exec("UPDATE scheduled_campaigns SET next_run_at = ?, updated_at = ? WHERE id = ?", next, now,
                     *schedule.id);
    session.commit();
    logger->info("Scheduled next occurrence for campaign {} at {}", schedule.campaign_id(), reprDateTime(next));
    return following;
}

void ScheduleSeries::show_next_run(Session& session, qint64 campaign_id, const DateTime& next) {
    session.exec("UPDATE campaigns SET scheduled_for = ?, updated_at = ? WHERE id = ? AND status = 'scheduled'", next,
                 DateTime::now(), campaign_id);
}

} // namespace vonnel
