#pragma once

#include "models/unsubscribe_token.h"
#include "repositories/base_repository.h"

#include <optional>
#include <vector>

namespace vonnel {

// One-use unsubscribe tokens. Log lines show only a token's first 8 characters.
class UnsubscribeTokenRepository : public BaseRepository<UnsubscribeToken> {
public:
    explicit UnsubscribeTokenRepository(Session& session);

    std::optional<UnsubscribeToken> get_by_token(const QString& token) const;
    UnsubscribeToken create_for_send(qint64 subscriber_id, qint64 campaign_id);
    // Nothing when no token matches; "Token has already been used" for a used one, which stays as it was.
    std::optional<UnsubscribeToken> mark_used(const QString& token,
                                              const std::optional<QString>& ip_address = std::nullopt,
                                              const std::optional<QString>& user_agent = std::nullopt);
    // Newest first.
    std::vector<UnsubscribeToken> get_by_subscriber(qint64 subscriber_id,
                                                    std::optional<qint64> limit = std::nullopt) const;
    std::vector<UnsubscribeToken> get_by_campaign(qint64 campaign_id, std::optional<qint64> limit = std::nullopt) const;
    // Several tokens for the pair raise MultipleResultsFound.
    std::optional<UnsubscribeToken> get_for_subscriber_campaign(qint64 subscriber_id, qint64 campaign_id) const;
    std::vector<UnsubscribeToken> get_unused_tokens(std::optional<qint64> limit = std::nullopt) const;
    qint64 count_used() const;
    qint64 count_unused() const;
};

} // namespace vonnel
