/*
 * Stores event records through the caller's session and moves the matching delivery rows to the
 * status the events imply. process_events first lets preload read what the run needs into a Batch,
 * then takes each record through processRecord, and at the end flush writes each moved row once;
 * process_event does the same for one record. preload has to come first, since the duplicate check
 * looks only in the batch, and without flush the moves would stay in memory.
 * sync_delivery_from_events takes another path: it replays stored events through find_delivery and
 * _update_delivery_status, which writes each move at once. Both paths leave the decision to
 * moveRow.
 */
#include "services/sendgrid/event_sync.h"

#include "models/database.h"
#include "repositories/multiple_results_found.h"

namespace vonnel {

namespace {

// Gives none for an absent key, an invalid value and a null alike, so a caller can tell "not
// given" from an empty string.
std::optional<QString> recordText(const RecordDict& record, const QString& key) {
    auto v = dictValue(record, key);
    if (!v || !v->isValid() || v->metaType().id() == QMetaType::Nullptr)
        return std::nullopt;
    return v->toString();
}

} // namespace

// Two event types lead to FAILED, so the status alone does not tell a spam report from a drop. A
// type without an entry here makes moveRow return false.
const std::map<EmailEventType, DeliveryStatus>& event_to_delivery_status() {
    static const std::map<EmailEventType, DeliveryStatus> map = {
        {EmailEventType::DELIVERED, DeliveryStatus::DELIVERED},
        {EmailEventType::BOUNCE, DeliveryStatus::BOUNCED},
        {EmailEventType::OPEN, DeliveryStatus::OPENED},
        {EmailEventType::CLICK, DeliveryStatus::CLICKED},
        {EmailEventType::SPAM_REPORT, DeliveryStatus::FAILED},
        {EmailEventType::DROPPED, DeliveryStatus::FAILED},
        {EmailEventType::UNSUBSCRIBE, DeliveryStatus::UNSUBSCRIBED},
    };
    return map;
}

// m_addresses stays empty here; the first lookup or preload fills it.
EventSyncService::EventSyncService(Session& session, Unmatched unmatched)
    : m_session(session), m_unmatched(unmatched), m_events(session), m_deliveries(session),
      m_log(get_logger("vonnel_app.services.sendgrid.event_sync")) {
    m_log->debug("EventSyncService initialized");
}

std::optional<qint64> EventSyncService::_find_subscriber_id(const QString& email) const {
    // Read once per service: a run of events looks up many addresses that no subscriber has.
    if (!m_addresses)
        m_addresses.emplace(m_session);
    return m_addresses->id_of(email);
}

// Tries the id as given and then its shorter forms: "a.b.c" is looked up as "a.b.c", "a.b" and
// "a", and the first hit wins.
std::optional<DeliveryLog> EventSyncService::find_delivery(const QString& message_id) const {
    if (message_id.isEmpty())
        return std::nullopt;
    // The whole id goes first, so an id that has dots of its own finds its row before any cut is
    // tried.
    if (auto row = m_deliveries.get_by_sendgrid_id(message_id))
        return row;
    // "abc.filter0001-…" was returned as "abc" when the message was sent: try each cut, longest first.
    for (qsizetype dot = message_id.lastIndexOf(QLatin1Char('.')); dot > 0;
         dot = message_id.lastIndexOf(QLatin1Char('.'), dot - 1)) {
        // The loop ends before a dot at position 0, so an empty id is never looked up.
        if (auto row = m_deliveries.get_by_sendgrid_id(message_id.left(dot)))
            return row;
    }
    return std::nullopt;
}

// Gathers the distinct ids and addresses of all records, so that the repositories are asked for
// whole lists and not record by record. It is const yet may fill m_addresses, which is mutable for
// that reason.
void EventSyncService::preload(const std::vector<RecordDict>& records, Batch& batch) const {
    QStringList messageIds, eventIds, emails;
    QSet<QString> seenMessages, seenEvents, seenEmails;
    for (const RecordDict& record : records) {
        // Lower-cased as in processRecord; the two must agree, or the lookup in subscriber_of
        // would miss.
        const QString email = recordText(record, QStringLiteral("email")).value_or(QString()).toLower();
        if (!seenEmails.contains(email)) {
            seenEmails.insert(email);
            emails << email;
        }
        if (const auto m = recordText(record, QStringLiteral("sg_message_id")); m && !m->isEmpty())
            if (!seenMessages.contains(*m)) {
                seenMessages.insert(*m);
                messageIds << *m;
            }
        // Both kinds of event id go into one list, so one call answers for either.
        for (const QString& key : {QStringLiteral("sg_event_id"), QString::fromLatin1(EARLIER_EVENT_ID_KEY)})
            if (const auto e = recordText(record, key); e && !e->isEmpty())
                if (!seenEvents.contains(*e)) {
                    seenEvents.insert(*e);
                    eventIds << *e;
                }
    }
    // When a second row turns up with the same message id, the id is marked ambiguous. row_of
    // keeps the first row, but rowIdOf looks at ambiguous first and throws.
    for (DeliveryLog& row : m_deliveries.get_by_sendgrid_ids(messageIds)) {
        const QString id = row.sendgrid_message_id().value_or(QString());
        if (batch.row_of.contains(id)) {
            batch.ambiguous.insert(id);
            continue;
        }
        // Read before the row is moved into the map, as the moved-from row can no longer be relied
        // on.
        const qint64 rowId = *row.id;
        batch.row_of.insert(id, rowId);
        batch.rows.emplace(rowId, std::move(row));
    }
    // An id no row carries exactly may still be one with the provider's suffix: those are looked up as met.
    for (const QString& id : messageIds)
        if (!batch.row_of.contains(id))
            batch.row_of.insert(id, std::nullopt);
    // Covers what was stored before the run; processRecord adds the ids it stores itself.
    batch.stored_ids = m_events.existing_sg_event_ids(eventIds);
    if (!m_addresses)
        m_addresses.emplace(m_session);
    batch.subscriber_of = m_addresses->ids_of(emails);
}

// Answers from the batch when it can: an ambiguous id throws, a known id gives its row or none.
// Any other id costs one query, and its outcome is remembered, whichever of the three it is.
std::optional<qint64> EventSyncService::rowIdOf(const QString& message_id, Batch& batch) const {
    if (batch.ambiguous.contains(message_id))
        throw MultipleResultsFound();
    // An entry may hold none, which means that no row carries the id exactly; it is returned
    // without another query.
    if (const auto it = batch.row_of.constFind(message_id); it != batch.row_of.constEnd())
        return *it;
    std::optional<DeliveryLog> row;
    try {
        row = m_deliveries.get_by_sendgrid_id(message_id);
    } catch (const MultipleResultsFound&) {
        // Remembered before the exception goes on, so the next record with this id throws without
        // a query.
        batch.ambiguous.insert(message_id);
        throw;
    }
    const std::optional<qint64> id = row ? row->id : std::nullopt;
    batch.row_of.insert(message_id, id);
    if (row)
        batch.rows.try_emplace(*id, std::move(*row)); // a row the run has moved keeps its moves
    return id;
}

// The pointer leads into batch.rows. A std::map keeps its elements in place as others are added,
// so the pointer stays good as long as the batch lives. Changes made through it are what later
// records of the run see and what flush writes.
DeliveryLog* EventSyncService::findRow(const QString& message_id, Batch& batch) const {
    if (message_id.isEmpty())
        return nullptr;
    // at() finds the row because preload and rowIdOf put a row into batch.rows whenever they note
    // its id in row_of.
    if (const auto id = rowIdOf(message_id, batch))
        return &batch.rows.at(*id);
    // "abc.filter0001-…" was returned as "abc" when the message was sent: try each cut, longest first.
    for (qsizetype dot = message_id.lastIndexOf(QLatin1Char('.')); dot > 0;
         dot = message_id.lastIndexOf(QLatin1Char('.'), dot - 1)) {
        // For "abc.filter0001" preload noted none, so "abc" is queried here and kept. A later
        // "abc.filter0002" then finds "abc" in row_of without a query.
        if (const auto id = rowIdOf(message_id.left(dot), batch))
            return &batch.rows.at(*id);
    }
    return nullptr;
}

// A batch of one record; flush still has to run, since processRecord moves the row only in memory.
EventSyncResult EventSyncService::process_event(const RecordDict& record, qint64 campaign_id) {
    Batch batch;
    preload({record}, batch);
    EventSyncResult result = processRecord(record, campaign_id, batch);
    flush(batch, result);
    return result;
}

// A record ends in one of three ways: its id is already stored, so no event is added but the row
// may still move; it matches no row under Unmatched::Skip and is left out; or it is stored as a
// new event and then moves its row. An exception becomes an error in the result, so the run goes
// on with the next record.
EventSyncResult EventSyncService::processRecord(const RecordDict& record, qint64 campaign_id, Batch& batch) {
    EventSyncResult result;
    const std::optional<QString> eventId = recordText(record, QStringLiteral("sg_event_id"));
    try {
        const QString email = recordText(record, QStringLiteral("email")).value_or(QString()).toLower();
        const QString messageId = recordText(record, QStringLiteral("sg_message_id")).value_or(QString());
        // The ids stored before the run and those it stored, so one id is stored once per run. An event may also
        // be stored under the id an earlier version gave it.
        const std::optional<QString> earlierId = recordText(record, QString::fromLatin1(EARLIER_EVENT_ID_KEY));
        // A record without an event id passes this check and is treated as new.
        if (eventId && !eventId->isEmpty() &&
            (batch.stored_ids.contains(*eventId) ||
             (earlierId && !earlierId->isEmpty() && batch.stored_ids.contains(*earlierId)))) {
            m_log->debug("Skipping duplicate event: {}", *eventId);
            result.add_skipped();
            // A status seen alone (a click) can be stored before the events that lead the row to it: once they
            // have moved the row, the stored event still moves it on.
            // The event stored from a status alone had no reason; the list's record gives it one.
            if (const std::optional<QString> reason = recordText(record, QStringLiteral("reason"));
                reason && !reason->isEmpty()) {
                // The stored event may carry either id, so the reason is offered under both.
                m_events.fill_bounce_reason(*eventId, *reason);
                if (earlierId && !earlierId->isEmpty())
                    m_events.fill_bounce_reason(*earlierId, *reason);
            }
            if (DeliveryLog* row = findRow(messageId, batch)) {
                // Built only to tell moveRow the type and message id; it is not inserted, as the
                // event is already stored.
                const EmailEvent stored = EmailEvent::from_sendgrid_webhook(record, row->campaign_id(), std::nullopt);
                if (moveRow(stored, record, *row)) {
                    // moved is a set, so a row moved by three events is still written once.
                    batch.moved.insert(*row->id);
                    result.add_updated();
                }
            }
            return result;
        }

        DeliveryLog* row = nullptr;
        // A failed lookup is kept and not thrown on, because what follows depends on the mode:
        // Skip reports it and leaves the record out, Store still stores the event and reports the
        // error after that.
        std::optional<QString> lookupError;
        try {
            row = findRow(messageId, batch);
        } catch (const std::exception& e) {
            lookupError = QString::fromUtf8(e.what());
        }
        if (!row && m_unmatched == Unmatched::Skip) {
            if (lookupError) {
                m_log->error("Error processing event: {}", *lookupError);
                result.add_error(*lookupError);
            } else {
                m_log->debug("No DeliveryLog found for message: {}", messageId);
                result.add_unmatched();
            }
            return result;
        }
        // The row's own campaign wins over the caller's, which is used only when no row was found.
        const qint64 campaign = row ? row->campaign_id() : campaign_id;

        // An address that no subscriber has is no error: the event is stored without a subscriber.
        const auto subscriber = batch.subscriber_of.constFind(email);
        EmailEvent event = EmailEvent::from_sendgrid_webhook(
            record, campaign,
            subscriber != batch.subscriber_of.constEnd() ? std::optional<qint64>(*subscriber) : std::nullopt);
        // The insert comes before the id joins stored_ids. If it throws, the id stays unknown to
        // the run, and a later record with the same id is not taken for a duplicate.
        BaseRepository<EmailEvent>::insertRecord(m_session, event);
        if (event.sg_event_id() && !event.sg_event_id()->isEmpty())
            batch.stored_ids.insert(*event.sg_event_id());
        result.add_created();
        if (lookupError) {
            m_log->error("Error processing event: {}", *lookupError);
            result.add_error(*lookupError);
        } else if (row && moveRow(event, record, *row)) {
            batch.moved.insert(*row->id);
            result.add_updated();
        } else if (!row && !messageId.isEmpty()) {
            m_log->debug("No DeliveryLog found for message: {}", messageId);
        } else if (messageId.isEmpty()) {
            m_log->debug("No sg_message_id in event, cannot update DeliveryLog");
        }
        m_log->info("Processed event: type={}, email={}, campaign={}", event.event_type(), event.email(), campaign);
    } catch (const std::exception& e) {
        m_log->error("Error processing event: {}", e.what());
        result.add_error(QString::fromUtf8(e.what()));
    }
    return result;
}

// Each row is written in a try of its own, so one failed write does not keep the others from being
// written.
void EventSyncService::flush(Batch& batch, EventSyncResult& result) {
    for (const qint64 id : batch.moved) {
        DeliveryLog& row = batch.rows.at(id);
        try {
            m_deliveries.write_status(row);
        } catch (const std::exception& e) {
            // Its events are stored; the row's move is what failed, so it is no longer counted as moved.
            m_log->error("Error updating delivery status: {}", e.what());
            // Added to the list directly and not through add_error, which would count one more
            // processed record.
            result.errors << QString::fromUtf8(e.what());
            --result.updated;
        }
    }
    // Emptied so that another flush of the same batch would write nothing again.
    batch.moved.clear();
}

// Records are taken in the order given and share one batch, so each sees the ids stored and the
// rows moved by those before it.
EventSyncResult EventSyncService::process_events(const std::vector<RecordDict>& records, qint64 campaign_id) {
    EventSyncResult total;
    Batch batch;
    preload(records, batch);
    for (const RecordDict& record : records)
        total += processRecord(record, campaign_id, batch);
    flush(batch, total);
    m_log->info("Processed {} events: {} created, {} updated, {} skipped, {} errors", total.processed, total.created,
                total.updated, total.skipped, total.errors.size());
    return total;
}

// The row comes by value, so the caller's copy keeps its old status. True means that the move was
// both made and written; a failed write is logged and gives false.
bool EventSyncService::_update_delivery_status(const EmailEvent& event, const RecordDict& record,
                                               std::optional<DeliveryLog> row) {
    if (!event.sg_message_id() || event.sg_message_id()->isEmpty()) {
        m_log->debug("No sg_message_id in event, cannot update DeliveryLog");
        return false;
    }
    // Looked up only when the caller gave no row. This is outside the try, so MultipleResultsFound
    // reaches the caller.
    if (!row)
        row = find_delivery(*event.sg_message_id());
    if (!row) {
        m_log->debug("No DeliveryLog found for message: {}", *event.sg_message_id());
        return false;
    }
    if (!moveRow(event, record, *row))
        return false;
    try {
        m_deliveries.write_status(*row);
        return true;
    } catch (const std::exception& e) {
        m_log->error("Error updating delivery status: {}", e.what());
        return false;
    }
}

// Works in memory only, and the caller must write the row when this returns true. On false the row
// is unchanged. From the record it reads nothing but "reason"; type and message id come from the
// event.
bool EventSyncService::moveRow(const EmailEvent& event, const RecordDict& record, DeliveryLog& row) const {
    if (!event.sg_message_id() || event.sg_message_id()->isEmpty()) {
        m_log->debug("No sg_message_id in event, cannot update DeliveryLog");
        return false;
    }
    const auto type = enumFromString<EmailEventType>(event.event_type());
    if (!type) {
        m_log->warn("Unknown event type: {}", event.event_type());
        return false;
    }
    const auto& map = event_to_delivery_status();
    const auto target = map.find(*type);
    if (target == map.end()) {
        m_log->debug("Event type {} does not update delivery status", event.event_type());
        return false;
    }
    const QString reason = recordText(record, QStringLiteral("reason")).value_or(QString());
    // A failure first seen as a status alone keeps its place-holder only until a later poll gives the reason: a
    // "not delivered" status stands for a bounce as well as a drop, so either event's reason replaces either.
    const bool failure = *type == EmailEventType::BOUNCE || *type == EmailEventType::DROPPED;
    // These two texts must stay the same as those given to mark_bounced and mark_failed below, or
    // a place-holder would no longer be recognised and a later reason would not replace it.
    const bool placeHolder = (row.get_status() == DeliveryStatus::BOUNCED &&
                              row.error_message() == std::optional<QString>(QStringLiteral("Unknown bounce reason"))) ||
                             (row.get_status() == DeliveryStatus::FAILED &&
                              row.error_message() == std::optional<QString>(QStringLiteral("Delivery failed")));
    // Only the text changes here and the status stays, even when a drop brings the reason for a
    // bounced row. It comes before the transition check because no transition is made.
    if (failure && placeHolder && !reason.isEmpty()) {
        row.set_error_message(reason);
        m_log->info("Updated DeliveryLog {} reason", *row.id);
        return true;
    }
    // An open says the message arrived and a click that it was opened (an unsubscribe, that it arrived): the row
    // goes the steps the event implies, so one poll moves it whatever order its events came in.
    std::vector<DeliveryStatus> steps;
    // A click on a row in SENT gives the steps DELIVERED and OPENED before CLICKED; on a row in
    // DELIVERED it gives OPENED alone.
    const DeliveryStatus now = row.get_status();
    const DeliveryStatus wanted = target->second;
    if (now == DeliveryStatus::SENT && (wanted == DeliveryStatus::OPENED || wanted == DeliveryStatus::CLICKED ||
                                        wanted == DeliveryStatus::UNSUBSCRIBED))
        steps.push_back(DeliveryStatus::DELIVERED);
    if ((now == DeliveryStatus::SENT || now == DeliveryStatus::DELIVERED) && wanted == DeliveryStatus::CLICKED)
        steps.push_back(DeliveryStatus::OPENED);
    {
        // A rehearsal on a copy that asks the transition table first. A refusal is an ordinary
        // outcome, so it is logged at debug level and not raised as an error.
        DeliveryLog probe = row;
        for (const DeliveryStatus step : steps) {
            if (!probe.can_transition_to(step)) {
                steps.clear();
                break;
            }
            probe.set_status(step);
        }
        if (!probe.can_transition_to(wanted)) {
            m_log->debug("Cannot transition from {} to {}", row.status(), toString(wanted));
            return false;
        }
    }
    // Moved on a copy: a refused step leaves the row as it was.
    DeliveryLog next = row;
    try {
        // steps holds nothing but DELIVERED and OPENED, so the else branch stands for OPENED.
        for (const DeliveryStatus step : steps) {
            if (step == DeliveryStatus::DELIVERED)
                next.mark_delivered();
            else
                next.mark_opened();
        }
        // Of the statuses in the map only UNSUBSCRIBED reaches the default branch. A status newly
        // added to the map would go there too, unless it gets a case.
        switch (target->second) {
        case DeliveryStatus::DELIVERED:
            next.mark_delivered();
            break;
        case DeliveryStatus::BOUNCED:
            // The place-holder is used only when the record has no "reason" key at all. An empty
            // reason that was given is passed on as it is, which happens in the replay, where the
            // key is always set.
            next.mark_bounced(reason.isEmpty() && !dictValue(record, QStringLiteral("reason"))
                                  ? QStringLiteral("Unknown bounce reason")
                                  : reason);
            break;
        case DeliveryStatus::OPENED:
            next.mark_opened();
            break;
        case DeliveryStatus::CLICKED:
            next.mark_clicked();
            break;
        case DeliveryStatus::FAILED:
            next.mark_failed(reason.isEmpty() && !dictValue(record, QStringLiteral("reason"))
                                 ? QStringLiteral("Delivery failed")
                                 : reason);
            break;
        default:
            next.transition_to(target->second);
            break;
        }
    } catch (const std::exception& e) {
        m_log->error("Error updating delivery status: {}", e.what());
        return false;
    }
    // Reached only when no step threw, so the caller's row takes over all the steps or none.
    row = std::move(next);
    m_log->info("Updated DeliveryLog {} status to {}", *row.id, row.status());
    return true;
}

int EventSyncService::sync_delivery_from_events(qint64 campaign_id) {
    int moved = 0;
    for (const EmailEvent& event : m_events.get_by_campaign(campaign_id)) {
        if (!event.sg_message_id() || event.sg_message_id()->isEmpty())
            continue;
        // Read again for each event, since the event before it may have moved and written the same
        // row. MultipleResultsFound is not caught here and ends the replay.
        auto row = find_delivery(*event.sg_message_id());
        if (!row)
            continue;
        // The stored event has no raw record any more; "reason" is rebuilt because it is the one
        // field moveRow takes from it.
        const RecordDict record = {{QStringLiteral("reason"), event.bounce_reason().value_or(QString())}};
        // Counts moves: a row that two events move adds 2.
        if (_update_delivery_status(event, record, row))
            ++moved;
    }
    m_log->info("Synced {} DeliveryLog records for campaign {}", moved, campaign_id);
    return moved;
}

} // namespace vonnel
