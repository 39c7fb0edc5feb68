#pragma once

#include "models/campaign.h"
#include "repositories/base_repository.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace vonnel {

// Campaigns: by name, by status, ready to send, searches, the newest, and status shortcuts.
// A status may be given as the member or as its stored text; queries compare the text.
class CampaignRepository : public BaseRepository<Campaign> {
public:
    explicit CampaignRepository(Session& session);

    // Exact and case-sensitive; names are not unique, so two matches raise MultipleResultsFound.
    std::optional<Campaign> find_by_name(const QString& name) const;
    std::vector<Campaign> get_by_status(CampaignStatus status, std::optional<qint64> limit = std::nullopt,
                                        qint64 offset = 0) const;
    std::vector<Campaign> get_by_status(const QString& status, std::optional<qint64> limit = std::nullopt,
                                        qint64 offset = 0) const;
    qint64 count_by_status(CampaignStatus status) const;
    qint64 count_by_status(const QString& status) const;
    std::vector<Campaign> get_drafts(std::optional<qint64> limit = std::nullopt) const;
    std::vector<Campaign> get_scheduled(std::optional<qint64> limit = std::nullopt) const;
    // Status "scheduled" and a scheduled time not later than now.
    std::vector<Campaign> get_ready_to_send() const;
    std::vector<Campaign> get_sending() const;
    std::vector<Campaign> get_completed(std::optional<qint64> limit = std::nullopt) const;
    std::vector<Campaign> get_failed(std::optional<qint64> limit = std::nullopt) const;
    // LIKE with the pattern exactly as given (the caller supplies the wildcards).
    std::vector<Campaign> search_by_name(const QString& name_pattern, std::optional<qint64> limit = std::nullopt) const;
    std::vector<Campaign> search_by_subject(const QString& subject_pattern,
                                            std::optional<qint64> limit = std::nullopt) const;
    // Newest first.
    std::vector<Campaign> get_recent(qint64 limit = 10) const;
    // The keys a page of campaigns can be sorted by.
    enum class SortKey { Name, Status, SentAt };
    // A page of every campaign, sorted by the database on that key (text in byte order; without a send time first
    // ascending, last descending), no further order among equal keys.
    std::vector<Campaign> get_page(SortKey key, bool descending, qint64 limit, qint64 offset) const;
    // What the Campaigns list shows of a campaign.
    struct ListEntry {
        qint64 id = 0;
        QString name;
        QString subject;
        QString status;
        OptDateTime created_at;
        OptDateTime scheduled_for;
        OptDateTime sent_at;
        std::optional<QString> from_email;
        std::optional<QString> from_name;
    };
    // Read from the list's covering index, never the rows: bodies can hold megabytes of embedded images. In id
    // order, of one status or all.
    std::vector<ListEntry> list_entries(std::optional<CampaignStatus> status = std::nullopt) const;
    // Marks the campaign changed while it still has this status, uncommitted: the conditional write takes the
    // database's write lock, so no send claims the campaign until the caller commits. False when the status changed.
    bool touch_if_status(qint64 campaign_id, const QString& status);
    // The distinct sender addresses the campaigns carry, blank ones left out.
    QStringList sender_addresses() const;
    Campaign create_campaign(const QString& name, const QString& subject, const QString& body,
                             std::optional<QString> sendgrid_template_id = std::nullopt);
    // Nothing when no campaign has the id; the record's scheduling and transition errors pass through and
    // leave the stored campaign unchanged.
    std::optional<Campaign> schedule_campaign(qint64 campaign_id, const DateTime& send_time);
    std::optional<Campaign> start_sending(qint64 campaign_id);
    std::optional<Campaign> mark_complete(qint64 campaign_id);
    std::optional<Campaign> mark_failed(qint64 campaign_id);

private:
    std::optional<Campaign> transition(qint64 campaign_id, CampaignStatus target);
};

} // namespace vonnel
