/*
 * Stores unsubscribe tokens and finds them again by token text, subscriber, campaign or use. Each
 * look-up adds its own WHERE clause to the base class's select and hands it over with bound
 * values. A token's row is inserted when a message is prepared and rewritten once its use is
 * recorded; a filled used_at is what tells used from unused in the queries.
 */
#include "repositories/unsubscribe_token_repository.h"

namespace vonnel {

UnsubscribeTokenRepository::UnsubscribeTokenRepository(Session& session) : BaseRepository<UnsubscribeToken>(session) {}

std::optional<UnsubscribeToken> UnsubscribeTokenRepository::get_by_token(const QString& token) const {
    logger()->debug("Finding unsubscribe token: {}...", UnsubscribeToken::log_prefix(token));
    // Built on the first call and kept for the life of the process, so the pointer from c_str()
    // stays valid.
    static const std::string sql = selectSql() + " WHERE token = ?";
    return one(sql.c_str(), {toSql(token)});
}

// Adds a row without looking for an earlier token of the same pair, so sending again to one
// subscriber can leave several.
UnsubscribeToken UnsubscribeTokenRepository::create_for_send(qint64 subscriber_id, qint64 campaign_id) {
    UnsubscribeToken token = UnsubscribeToken::create_for_send(subscriber_id, campaign_id);
    create(token);
    return token;
}

std::optional<UnsubscribeToken> UnsubscribeTokenRepository::mark_used(const QString& token,
                                                                      const std::optional<QString>& ip_address,
                                                                      const std::optional<QString>& user_agent) {
    auto record = get_by_token(token);
    if (!record) {
        logger()->warn("Token not found: {}...", UnsubscribeToken::log_prefix(token));
        return std::nullopt;
    }
    // Changes only the copy in memory; the row follows with update(). An exception here leaves
    // before that write, so the stored use stays untouched.
    record->mark_used(ip_address, user_agent);
    update(*record);
    return record;
}

std::vector<UnsubscribeToken> UnsubscribeTokenRepository::get_by_subscriber(qint64 subscriber_id,
                                                                            std::optional<qint64> limit) const {
    logger()->debug("Getting tokens for subscriber: {}", subscriber_id);
    // The limit applies after sorting: of tokens created at 1, 2 and 3, a limit of 2 gives 3, then
    // 2.
    static const std::string sql = selectSql() + " WHERE subscriber_id = ? ORDER BY created_at DESC LIMIT ?";
    return list(sql.c_str(), {toSql(subscriber_id), limitValue(limit)});
}

std::vector<UnsubscribeToken> UnsubscribeTokenRepository::get_by_campaign(qint64 campaign_id,
                                                                          std::optional<qint64> limit) const {
    logger()->debug("Getting tokens for campaign: {}", campaign_id);
    static const std::string sql = selectSql() + " WHERE campaign_id = ? ORDER BY created_at DESC LIMIT ?";
    return list(sql.c_str(), {toSql(campaign_id), limitValue(limit)});
}

std::optional<UnsubscribeToken> UnsubscribeTokenRepository::get_for_subscriber_campaign(qint64 subscriber_id,
                                                                                        qint64 campaign_id) const {
    logger()->debug("Getting token for subscriber={}, campaign={}", subscriber_id, campaign_id);
    static const std::string sql = selectSql() + " WHERE subscriber_id = ? AND campaign_id = ?";
    return one_or_none(sql.c_str(), {toSql(subscriber_id), toSql(campaign_id)});
}

std::vector<UnsubscribeToken> UnsubscribeTokenRepository::get_unused_tokens(std::optional<qint64> limit) const {
    logger()->debug("Getting unused tokens");
    static const std::string sql = selectSql() + " WHERE used_at IS NULL ORDER BY created_at DESC LIMIT ?";
    return list(sql.c_str(), {limitValue(limit)});
}

qint64 UnsubscribeTokenRepository::count_used() const {
    return scalar("SELECT count(*) FROM unsubscribe_tokens WHERE used_at IS NOT NULL");
}

qint64 UnsubscribeTokenRepository::count_unused() const {
    // Complements count_used(): with 10 rows, 3 of them having used_at set, the counts are 3 and
    // 7.
    return scalar("SELECT count(*) FROM unsubscribe_tokens WHERE used_at IS NULL");
}

} // namespace vonnel
