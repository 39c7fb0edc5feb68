#pragma once

#include "models/email_event.h"
#include "repositories/base_repository.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <optional>
#include <vector>

namespace vonnel {

// Provider events: de-duplication by event id, look-ups, date ranges, per-type and unique counts, bounces,
// the creation of one event and the bulk delete of a campaign's events.
class EmailEventRepository : public BaseRepository<EmailEvent> {
public:
    explicit EmailEventRepository(Session& session);

    std::optional<EmailEvent> get_by_sg_event_id(const QString& sg_event_id) const;
    // Oldest first.
    std::vector<EmailEvent> get_by_sg_message_id(const QString& sg_message_id) const;
    // Newest first.
    std::vector<EmailEvent> get_by_campaign(qint64 campaign_id, std::optional<EmailEventType> event_type = std::nullopt,
                                            std::optional<qint64> limit = std::nullopt) const;
    std::vector<EmailEvent> get_by_subscriber(qint64 subscriber_id,
                                              std::optional<EmailEventType> event_type = std::nullopt) const;
    // The address is lower-cased before the comparison.
    std::vector<EmailEvent> get_by_email(const QString& email,
                                         std::optional<EmailEventType> event_type = std::nullopt) const;
    // Both ends included; oldest first.
    std::vector<EmailEvent> get_in_date_range(const DateTime& start_date, const DateTime& end_date,
                                              std::optional<qint64> campaign_id = std::nullopt,
                                              std::optional<EmailEventType> event_type = std::nullopt) const;
    bool exists_by_sg_event_id(const QString& sg_event_id) const;
    // Those of the ids some stored event carries (a few hundred ids per statement).
    QSet<QString> existing_sg_event_ids(const QStringList& sg_event_ids) const;
    // Gives the stored events of that id a bounce reason where they have none; whether one took it.
    bool fill_bounce_reason(const QString& sg_event_id, const QString& reason);
    // Event type text to count; only types that occur.
    QMap<QString, qint64> get_campaign_event_counts(qint64 campaign_id) const;
    // The events of either type per stored date and hour ("YYYY-MM-DD HH", a cut of the text the index holds in
    // order), of one campaign or of all; only hours that have one.
    std::vector<std::pair<QString, qint64>> count_by_hour(const QString& type, const QString& other_type,
                                                          std::optional<qint64> campaign_id) const;
    qint64 get_unique_opens(qint64 campaign_id) const;
    qint64 get_unique_clicks(qint64 campaign_id) const;
    // Newest first.
    std::vector<EmailEvent> get_bounces(std::optional<qint64> campaign_id = std::nullopt,
                                        std::optional<BounceType> bounce_type = std::nullopt) const;
    std::optional<EmailEvent> get_latest_event_for_message(const QString& sg_message_id) const;
    // The record's validation errors pass through and nothing is stored then. The row is written at the
    // call, in the caller's transaction, so a duplicate event id or an unknown campaign fails here.
    EmailEvent create_event(qint64 campaign_id, const QString& email, EmailEventType event_type,
                            const DateTime& event_timestamp, std::optional<qint64> subscriber_id = std::nullopt,
                            std::optional<QString> sg_event_id = std::nullopt,
                            std::optional<QString> sg_message_id = std::nullopt,
                            std::optional<QString> url = std::nullopt, std::optional<QString> user_agent = std::nullopt,
                            std::optional<QString> ip = std::nullopt,
                            std::optional<BounceType> bounce_type = std::nullopt,
                            std::optional<QString> bounce_reason = std::nullopt,
                            std::optional<QString> raw_payload = std::nullopt);
    // One DELETE in the caller's transaction; returns the number of rows deleted.
    qint64 delete_campaign_events(qint64 campaign_id);
    // Only the campaign's simulated events (id beginning "sim_"); the provider's stay. One DELETE.
    qint64 delete_simulated_events(qint64 campaign_id);

private:
    std::vector<EmailEvent> listFiltered(const char* column, const SqlValue& value,
                                         const std::optional<EmailEventType>& event_type) const;
    qint64 uniqueAddresses(qint64 campaign_id, EmailEventType type) const;

    Logger m_moduleLogger;
};

} // namespace vonnel
