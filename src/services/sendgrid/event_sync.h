#pragma once

#include "models/base.h"
#include "models/delivery_log.h"
#include "models/email_event.h"
#include "repositories/delivery_log_repository.h"
#include "repositories/email_event_repository.h"
#include "repositories/subscriber_repository.h"
#include "services/sendgrid/event_sync_result.h"
#include "utils/logging.h"

#include <QHash>
#include <QSet>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vonnel {

class Session;

// Which delivery status each event type moves a delivery row to; the other types move nothing.
const std::map<EmailEventType, DeliveryStatus>& event_to_delivery_status();

// Stores webhook-style event records as e-mail events and moves the matching delivery rows along their
// transition table. Works on the caller's session and never commits.
//
// A record may name, under EARLIER_EVENT_ID_KEY, the id an earlier version of the poller gave the same event; it
// counts as stored when either id is.
//
// A record's delivery row is the one whose provider message id equals the record's, or is the record's id cut
// before one of its "." (the provider appends a suffix to the id it returned at send time). The event is filed
// under that row's campaign. With Unmatched::Skip (records from the provider), a record that matches no delivery
// row is counted and left out; with Unmatched::Store it is filed under the given campaign.
inline constexpr const char* EARLIER_EVENT_ID_KEY = "earlier_sg_event_id";

class EventSyncService {
public:
    enum class Unmatched { Store, Skip };

    explicit EventSyncService(Session& session, Unmatched unmatched = Unmatched::Store);

    EventSyncResult process_event(const RecordDict& record, qint64 campaign_id);
    EventSyncResult process_events(const std::vector<RecordDict>& records, qint64 campaign_id);
    // Replays the campaign's stored events, newest first, onto its delivery rows; returns the rows moved.
    int sync_delivery_from_events(qint64 campaign_id);

    std::optional<qint64> _find_subscriber_id(const QString& email) const;
    // Raises MultipleResultsFound when one id is carried by several rows.
    std::optional<DeliveryLog> find_delivery(const QString& message_id) const;
    bool _update_delivery_status(const EmailEvent& event, const RecordDict& record,
                                 std::optional<DeliveryLog> row = std::nullopt);

private:
    // What one run of records has read and moved: each delivery row is read once (the records' message ids in a few
    // statements) and written once at the end, as the events moved it; each event id is looked up once.
    struct Batch {
        QHash<QString, std::optional<qint64>> row_of; // message id to the row that carries it, none when no row does
        QSet<QString> ambiguous;                      // message ids that several rows carry
        std::map<qint64, DeliveryLog> rows;           // the rows found, as the run has moved them
        std::set<qint64> moved;                       // the rows to write
        QSet<QString> stored_ids;                     // event ids stored, before the run or during it
        QHash<QString, qint64> subscriber_of;         // the records' addresses that a subscriber has
    };

    void preload(const std::vector<RecordDict>& records, Batch& batch) const;
    EventSyncResult processRecord(const RecordDict& record, qint64 campaign_id, Batch& batch);
    // The row of one exact message id; MultipleResultsFound when several carry it.
    std::optional<qint64> rowIdOf(const QString& message_id, Batch& batch) const;
    // find_delivery within a run; the row is the run's copy.
    DeliveryLog* findRow(const QString& message_id, Batch& batch) const;
    // Moves the row as the event says, in memory; true when it changed.
    bool moveRow(const EmailEvent& event, const RecordDict& record, DeliveryLog& row) const;
    // Writes the rows the run moved; a row that could not be written is an error of the run.
    void flush(Batch& batch, EventSyncResult& result);

    Session& m_session;
    Unmatched m_unmatched;
    EmailEventRepository m_events;
    DeliveryLogRepository m_deliveries;
    Logger m_log;
    mutable std::optional<SubscriberRepository::AddressLookup> m_addresses;
};

} // namespace vonnel
