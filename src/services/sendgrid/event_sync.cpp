#include "services/sendgrid/event_sync.h"

#include "models/database.h"

namespace vonnel {

namespace {

std::optional<QString> recordText(const RecordDict& record, const QString& key) {
    auto v = dictValue(record, key);
    if (!v || !v->isValid() || v->metaType().id() == QMetaType::Nullptr)
        return std::nullopt;
    return v->toString();
}

} // namespace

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

std::optional<DeliveryLog> EventSyncService::find_delivery(const QString& message_id) const {
    if (message_id.isEmpty())
        return std::nullopt;
    if (auto row = m_deliveries.get_by_sendgrid_id(message_id))
        return row;
    // "abc.filter0001-…" was returned as "abc" when the message was sent: try each cut, longest first.
    for (qsizetype dot = message_id.lastIndexOf(QLatin1Char('.')); dot > 0;
         dot = message_id.lastIndexOf(QLatin1Char('.'), dot - 1)) {
        if (auto row = m_deliveries.get_by_sendgrid_id(message_id.left(dot)))
            return row;
    }
    return std::nullopt;
}

EventSyncResult EventSyncService::process_event(const RecordDict& record, qint64 campaign_id) {
    EventSyncResult result;
    const std::optional<QString> eventId = recordText(record, QStringLiteral("sg_event_id"));
    try {
        const QString email = recordText(record, QStringLiteral("email")).value_or(QString()).toLower();
        const QString messageId = recordText(record, QStringLiteral("sg_message_id")).value_or(QString());
        // Rows written earlier in this transaction are visible to the query, so one id is stored once per run. An
        // event may also be stored under the id an earlier version gave it.
        const std::optional<QString> earlierId = recordText(record, QString::fromLatin1(EARLIER_EVENT_ID_KEY));
        if (eventId && !eventId->isEmpty() &&
            (m_events.exists_by_sg_event_id(*eventId) ||
             (earlierId && !earlierId->isEmpty() && m_events.exists_by_sg_event_id(*earlierId)))) {
            m_log->debug("Skipping duplicate event: {}", *eventId);
            result.add_skipped();
            // A status seen alone (a click) can be stored before the events that lead the row to it: once they
            // have moved the row, the stored event still moves it on.
            // The event stored from a status alone had no reason; the list's record gives it one.
            if (const std::optional<QString> reason = recordText(record, QStringLiteral("reason"));
                reason && !reason->isEmpty()) {
                m_events.fill_bounce_reason(*eventId, *reason);
                if (earlierId && !earlierId->isEmpty())
                    m_events.fill_bounce_reason(*earlierId, *reason);
            }
            if (auto row = find_delivery(messageId)) {
                const EmailEvent stored = EmailEvent::from_sendgrid_webhook(record, row->campaign_id(), std::nullopt);
                if (_update_delivery_status(stored, record, row))
                    result.add_updated();
            }
            return result;
        }

        std::optional<DeliveryLog> row;
        std::optional<QString> lookupError;
        try {
            row = find_delivery(messageId);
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
        const qint64 campaign = row ? row->campaign_id() : campaign_id;

        EmailEvent event = EmailEvent::from_sendgrid_webhook(record, campaign, _find_subscriber_id(email));
        BaseRepository<EmailEvent>::insertRecord(m_session, event);
        result.add_created();
        if (lookupError) {
            m_log->error("Error processing event: {}", *lookupError);
            result.add_error(*lookupError);
        } else if (row && _update_delivery_status(event, record, row)) {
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

EventSyncResult EventSyncService::process_events(const std::vector<RecordDict>& records, qint64 campaign_id) {
    EventSyncResult total;
    for (const RecordDict& record : records)
        total += process_event(record, campaign_id);
    m_log->info("Processed {} events: {} created, {} updated, {} skipped, {} errors", total.processed, total.created,
                total.updated, total.skipped, total.errors.size());
    return total;
}

bool EventSyncService::_update_delivery_status(const EmailEvent& event, const RecordDict& record,
                                               std::optional<DeliveryLog> row) {
    if (!event.sg_message_id() || event.sg_message_id()->isEmpty()) {
        m_log->debug("No sg_message_id in event, cannot update DeliveryLog");
        return false;
    }
    if (!row)
        row = find_delivery(*event.sg_message_id());
    if (!row) {
        m_log->debug("No DeliveryLog found for message: {}", *event.sg_message_id());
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
    const bool placeHolder =
        (row->get_status() == DeliveryStatus::BOUNCED &&
         row->error_message() == std::optional<QString>(QStringLiteral("Unknown bounce reason"))) ||
        (row->get_status() == DeliveryStatus::FAILED &&
         row->error_message() == std::optional<QString>(QStringLiteral("Delivery failed")));
    if (failure && placeHolder && !reason.isEmpty()) {
        row->set_error_message(reason);
        BaseRepository<DeliveryLog>::writeBack(m_session, *row);
        m_log->info("Updated DeliveryLog {} reason", *row->id);
        return true;
    }
    // An open says the message arrived and a click that it was opened (an unsubscribe, that it arrived): the row
    // goes the steps the event implies, so one poll moves it whatever order its events came in.
    std::vector<DeliveryStatus> steps;
    const DeliveryStatus now = row->get_status();
    const DeliveryStatus wanted = target->second;
    if (now == DeliveryStatus::SENT && (wanted == DeliveryStatus::OPENED || wanted == DeliveryStatus::CLICKED ||
                                        wanted == DeliveryStatus::UNSUBSCRIBED))
        steps.push_back(DeliveryStatus::DELIVERED);
    if ((now == DeliveryStatus::SENT || now == DeliveryStatus::DELIVERED) && wanted == DeliveryStatus::CLICKED)
        steps.push_back(DeliveryStatus::OPENED);
    {
        DeliveryLog probe = *row;
        for (const DeliveryStatus step : steps) {
            if (!probe.can_transition_to(step)) {
                steps.clear();
                break;
            }
            probe.set_status(step);
        }
        if (!probe.can_transition_to(wanted)) {
            m_log->debug("Cannot transition from {} to {}", row->status(), toString(wanted));
            return false;
        }
    }
    try {
        for (const DeliveryStatus step : steps) {
            if (step == DeliveryStatus::DELIVERED)
                row->mark_delivered();
            else
                row->mark_opened();
        }
        switch (target->second) {
        case DeliveryStatus::DELIVERED:
            row->mark_delivered();
            break;
        case DeliveryStatus::BOUNCED:
            row->mark_bounced(reason.isEmpty() && !dictValue(record, QStringLiteral("reason"))
                                  ? QStringLiteral("Unknown bounce reason")
                                  : reason);
            break;
        case DeliveryStatus::OPENED:
            row->mark_opened();
            break;
        case DeliveryStatus::CLICKED:
            row->mark_clicked();
            break;
        case DeliveryStatus::FAILED:
            row->mark_failed(reason.isEmpty() && !dictValue(record, QStringLiteral("reason"))
                                 ? QStringLiteral("Delivery failed")
                                 : reason);
            break;
        default:
            row->transition_to(target->second);
            break;
        }
        BaseRepository<DeliveryLog>::writeBack(m_session, *row);
        m_log->info("Updated DeliveryLog {} status to {}", *row->id, row->status());
        return true;
    } catch (const std::exception& e) {
        m_log->error("Error updating delivery status: {}", e.what());
        return false;
    }
}

int EventSyncService::sync_delivery_from_events(qint64 campaign_id) {
    int moved = 0;
    for (const EmailEvent& event : m_events.get_by_campaign(campaign_id)) {
        if (!event.sg_message_id() || event.sg_message_id()->isEmpty())
            continue;
        auto row = find_delivery(*event.sg_message_id());
        if (!row)
            continue;
        const RecordDict record = {{QStringLiteral("reason"), event.bounce_reason().value_or(QString())}};
        if (_update_delivery_status(event, record, row))
            ++moved;
    }
    m_log->info("Synced {} DeliveryLog records for campaign {}", moved, campaign_id);
    return moved;
}

} // namespace vonnel
