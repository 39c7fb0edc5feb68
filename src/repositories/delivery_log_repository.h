#pragma once

#include "models/delivery_log.h"
#include "repositories/base_repository.h"
#include "repositories/campaign_stats.h"

#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace vonnel {

// Delivery rows: by campaign, subscriber, pair, provider message id and status; counts; creation; status
// shortcuts; and the reset to "sent" before a simulation runs again.
class DeliveryLogRepository : public BaseRepository<DeliveryLog> {
public:
    explicit DeliveryLogRepository(Session& session);

    std::vector<DeliveryLog> get_by_campaign(qint64 campaign_id, std::optional<qint64> limit = std::nullopt,
                                             qint64 offset = 0) const;
    std::vector<DeliveryLog> get_by_subscriber(qint64 subscriber_id, std::optional<qint64> limit = std::nullopt,
                                               qint64 offset = 0) const;
    // The pair index is not unique: two rows for one pair raise MultipleResultsFound.
    std::optional<DeliveryLog> get_by_campaign_and_subscriber(qint64 campaign_id, qint64 subscriber_id) const;
    // Several rows with one message id raise MultipleResultsFound.
    std::optional<DeliveryLog> get_by_sendgrid_id(const QString& sendgrid_message_id) const;
    // The rows whose message id is one of those given, in no order (a few hundred ids per statement).
    std::vector<DeliveryLog> get_by_sendgrid_ids(const QStringList& sendgrid_message_ids) const;
    // Writes what an event moves of a stored row (status, time of last change, error text) and a fresh
    // updated_at: the row's other columns are not touched, nor their indexes. StaleDataError when the row is gone.
    void write_status(DeliveryLog& row);
    std::vector<DeliveryLog> get_by_status(DeliveryStatus status, std::optional<qint64> limit = std::nullopt,
                                           qint64 offset = 0) const;
    std::vector<DeliveryLog> get_campaign_logs_by_status(qint64 campaign_id, DeliveryStatus status) const;
    qint64 count_by_campaign(qint64 campaign_id) const;
    qint64 count_by_status(DeliveryStatus status) const;
    CampaignStats get_campaign_stats(qint64 campaign_id) const;
    qint64 _count_campaign_status(qint64 campaign_id, DeliveryStatus status) const;
    // A queued row made outside a send: a run of its own, begun after the campaign's earlier runs.
    DeliveryLog create_delivery(qint64 campaign_id, qint64 subscriber_id);
    // One queued row per id, in the order of the ids; rows that already exist are not looked for. The rows belong
    // to the run begun at run_started_at (BatchQueue's), or without it to a run of their own begun now.
    std::vector<DeliveryLog> create_batch_deliveries(qint64 campaign_id, const std::vector<qint64>& subscriber_ids,
                                                     const OptDateTime& run_started_at = std::nullopt);
    // The rows of create_batch_deliveries for a send's run, without reading them back.
    void queue_deliveries(qint64 campaign_id, const std::vector<qint64>& subscriber_ids,
                          const DateTime& run_started_at);

    // Nothing when no row has the id; a refused move raises the row's transition error and writes nothing.
    std::optional<DeliveryLog> mark_sent(qint64 delivery_id, const QString& sendgrid_message_id);
    std::optional<DeliveryLog> mark_delivered(qint64 delivery_id);
    std::optional<DeliveryLog> mark_failed(qint64 delivery_id, const QString& error_message);
    std::optional<DeliveryLog> mark_bounced(qint64 delivery_id, const QString& error_message);
    std::optional<DeliveryLog> mark_opened(qint64 delivery_id);
    std::optional<DeliveryLog> mark_clicked(qint64 delivery_id);

    std::vector<DeliveryLog> get_queued_for_campaign(qint64 campaign_id) const;
    std::vector<DeliveryLog> get_failed_for_campaign(qint64 campaign_id) const;
    std::vector<DeliveryLog> get_bounced_for_campaign(qint64 campaign_id) const;
    // Every row of the campaign that is not "queued" goes back to "sent" with no error text; message ids and
    // times of last change stay. Returns the number of rows reset.
    qint64 reset_campaign_to_sent(qint64 campaign_id);
    // Only the rows that the campaign's simulated events moved ("delivered", "opened", "clicked", "bounced", or
    // "failed" by a simulated spam report) go back to "sent" with no error text; rows that failed to send, rows
    // moved by the provider's events and unsubscribed rows stay. Run it before the simulated events are deleted.
    qint64 reset_simulated_to_sent(qint64 campaign_id);

private:
    // Called per statement with the ids [from, to) it took, the rows' times and (subscriber, row id) of each row.
    using MadeRows = std::function<void(size_t from, size_t to, const DateTime& created, const DateTime& updated,
                                        std::vector<std::pair<qint64, qint64>>& made)>;
    void insertQueued(qint64 campaign_id, const std::vector<qint64>& subscriber_ids, const DateTime& run,
                      const MadeRows& made_rows);
    template <typename F> std::optional<DeliveryLog> shortcut(qint64 delivery_id, F&& apply);
};

} // namespace vonnel
