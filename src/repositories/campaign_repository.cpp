/*
 * Reads and changes campaign records through the generic helpers of BaseRepository. A read usually
 * appends its clause to selectSql() and binds values by position, so parameters must follow the
 * order of the question marks. Reads such as get_drafts and get_sending end in the text form of
 * get_by_status. Status changes load the record, let it apply the move, then write it back.
 * list_entries and touch_if_status carry their own SQL and build no Campaign.
 */
#include "repositories/campaign_repository.h"

namespace vonnel {

CampaignRepository::CampaignRepository(Session& session) : BaseRepository<Campaign>(session) {}

std::optional<Campaign> CampaignRepository::find_by_name(const QString& name) const {
    logger()->debug("Finding campaign by name: {}", name);
    // The text does not depend on the arguments, so it is built on the first call and kept; values
    // reach it only as bound parameters. The other static texts below rest on the same rule.
    static const std::string sql = selectSql() + " WHERE name = ?";
    return one_or_none(sql.c_str(), {toSql(name)});
}

std::vector<Campaign> CampaignRepository::get_by_status(CampaignStatus status, std::optional<qint64> limit,
                                                        qint64 offset) const {
    return get_by_status(toString(status), limit, offset);
}

std::vector<Campaign> CampaignRepository::get_by_status(const QString& status, std::optional<qint64> limit,
                                                        qint64 offset) const {
    logger()->debug("Getting campaigns by status: {}", status);
    // SQLite accepts OFFSET only after a LIMIT, so the LIMIT term stays even when the caller gives
    // no limit; limitValue supplies what is bound then.
    static const std::string sql = selectSql() + " WHERE status = ? LIMIT ? OFFSET ?";
    return list(sql.c_str(), {toSql(status), limitValue(limit), toSql(offset)});
}

qint64 CampaignRepository::count_by_status(CampaignStatus status) const {
    return count_by_status(toString(status));
}

qint64 CampaignRepository::count_by_status(const QString& status) const {
    return scalar("SELECT count(*) FROM campaigns WHERE status = ?", {toSql(status)});
}

std::vector<Campaign> CampaignRepository::get_drafts(std::optional<qint64> limit) const {
    return get_by_status(CampaignStatus::DRAFT, limit);
}

std::vector<Campaign> CampaignRepository::get_scheduled(std::optional<qint64> limit) const {
    return get_by_status(CampaignStatus::SCHEDULED, limit);
}

std::vector<Campaign> CampaignRepository::get_ready_to_send() const {
    logger()->debug("Getting campaigns ready to send");
    // A time equal to now counts as due. A NULL scheduled_for makes the comparison NULL, not true,
    // so such a row is left out.
    static const std::string sql = selectSql() + " WHERE status = ? AND scheduled_for <= ?";
    return list(sql.c_str(), {toSql(toString(CampaignStatus::SCHEDULED)), toSql(DateTime::now())});
}

std::vector<Campaign> CampaignRepository::get_sending() const {
    return get_by_status(CampaignStatus::SENDING);
}

std::vector<Campaign> CampaignRepository::get_completed(std::optional<qint64> limit) const {
    return get_by_status(CampaignStatus::SENT, limit);
}

std::vector<Campaign> CampaignRepository::get_failed(std::optional<qint64> limit) const {
    return get_by_status(CampaignStatus::FAILED, limit);
}

std::vector<Campaign> CampaignRepository::search_by_name(const QString& name_pattern,
                                                         std::optional<qint64> limit) const {
    logger()->debug("Searching campaigns by name: {}", name_pattern);
    // The pattern must cover the whole name: "sale" does not match "Summer sale", while "%sale%"
    // does.
    static const std::string sql = selectSql() + " WHERE name LIKE ? LIMIT ?";
    return list(sql.c_str(), {toSql(name_pattern), limitValue(limit)});
}

std::vector<Campaign> CampaignRepository::search_by_subject(const QString& subject_pattern,
                                                            std::optional<qint64> limit) const {
    logger()->debug("Searching campaigns by subject: {}", subject_pattern);
    static const std::string sql = selectSql() + " WHERE subject LIKE ? LIMIT ?";
    return list(sql.c_str(), {toSql(subject_pattern), limitValue(limit)});
}

std::vector<Campaign> CampaignRepository::get_recent(qint64 limit) const {
    logger()->debug("Getting recent campaigns (limit={})", limit);
    static const std::string sql = selectSql() + " ORDER BY created_at DESC LIMIT ?";
    return list(sql.c_str(), {toSql(limit)});
}

std::vector<Campaign> CampaignRepository::get_page(SortKey key, bool descending, qint64 limit, qint64 offset) const {
    // Only fixed texts become SQL: the key's column and the direction.
    const char* column = key == SortKey::Name ? "name" : key == SortKey::Status ? "status" : "sent_at";
    // Built anew on each call, because a static text would keep the first caller's sort. A column
    // name cannot be bound as a parameter, hence the joined text: SortKey::Status with descending
    // true gives " ORDER BY status DESC LIMIT ? OFFSET ?".
    const std::string sql = selectSql() + " ORDER BY " + column + (descending ? " DESC" : " ASC") + " LIMIT ? OFFSET ?";
    return list(sql.c_str(), {toSql(limit), toSql(offset)});
}

QStringList CampaignRepository::sender_addresses() const {
    QStringList out;
    auto q = m_session.query(
        "SELECT DISTINCT from_email FROM campaigns WHERE from_email IS NOT NULL AND trim(from_email) <> ''");
    while (q.next())
        out << q.toText(0);
    return out;
}

Campaign CampaignRepository::create_campaign(const QString& name, const QString& subject, const QString& body,
                                             std::optional<QString> sendgrid_template_id) {
    Campaign campaign(name, subject, body);
    campaign.set_sendgrid_template_id(std::move(sendgrid_template_id));
    create(campaign);
    return campaign;
}

std::optional<Campaign> CampaignRepository::schedule_campaign(qint64 campaign_id, const DateTime& send_time) {
    auto campaign = get_by_id(campaign_id);
    if (!campaign) {
        logger()->warn("Cannot schedule campaign: not found id={}", campaign_id);
        return std::nullopt;
    }
    campaign->schedule(send_time);
    update(*campaign);
    return campaign;
}

std::optional<Campaign> CampaignRepository::start_sending(qint64 campaign_id) {
    return transition(campaign_id, CampaignStatus::SENDING);
}

std::optional<Campaign> CampaignRepository::mark_complete(qint64 campaign_id) {
    return transition(campaign_id, CampaignStatus::SENT);
}

std::optional<Campaign> CampaignRepository::mark_failed(qint64 campaign_id) {
    return transition(campaign_id, CampaignStatus::FAILED);
}

// The shared path of start_sending, mark_complete and mark_failed. transition_to runs before
// update, so an exception from it leaves before the write. An unknown id gives an empty result
// without the warning that schedule_campaign logs.
std::optional<Campaign> CampaignRepository::transition(qint64 campaign_id, CampaignStatus target) {
    auto campaign = get_by_id(campaign_id);
    if (!campaign)
        return std::nullopt;
    campaign->transition_to(target);
    update(*campaign);
    return campaign;
}

std::vector<CampaignRepository::ListEntry> CampaignRepository::list_entries(std::optional<CampaignStatus> status) const {
    // INDEXED BY makes SQLite refuse the statement when the index is missing or cannot be used,
    // instead of quietly choosing another plan. A column added here must also be in the index, or
    // the table rows are read again.
    static const char* ALL = "SELECT id, name, subject, status, created_at, scheduled_for, sent_at, from_email, "
                             "from_name FROM campaigns INDEXED BY idx_campaigns_list";
    static const std::string ALL_IN_ORDER = std::string(ALL) + " ORDER BY id";
    static const std::string BY_STATUS = std::string(ALL) + " WHERE status = ? ORDER BY id";
    Query q = status ? session().query(BY_STATUS.c_str(), toString(*status)) : session().query(ALL_IN_ORDER.c_str());
    std::vector<ListEntry> entries;
    // Positions 0 to 8 follow both the SELECT list and the field order of ListEntry, so the three
    // must change together.
    while (q.next())
        entries.push_back({q.toInt(0), q.toText(1), q.toText(2), q.toText(3), q.toDateTime(4), q.toDateTime(5),
                           q.toDateTime(6), q.toOptText(7), q.toOptText(8)});
    return entries;
}

bool CampaignRepository::touch_if_status(qint64 campaign_id, const QString& status) {
    // The status is tested in the statement that writes, so no change can slip in between a check
    // and the update. An unknown id matches no row and also gives false.
    return session().exec("UPDATE campaigns SET updated_at = ? WHERE id = ? AND status = ?", DateTime::now(),
                          campaign_id, status) > 0;
}

} // namespace vonnel
