#pragma once

#include "services/rate_limiter.h"
#include "utils/logging.h"

#include <QHash>
#include <QString>
#include <memory>
#include <mutex>

namespace vonnel {

class Session;

// One daily limiter per provider account for the whole process, so that every send path and every rebuild
// of the provider services counts against the same allowance. A limiter made for an account starts from
// the messages that account sent since 00:00 UTC, as delivery_logs records them (sent_at, sent_account),
// so a restart neither resets the count nor hands it to another account.
class RateLimiterRegistry {
public:
    static RateLimiterRegistry& instance();

    // The account's limiter; made (and restored) on the first call, with daily_limit. account identifies the
    // login within the provider and may be a digest; it is never logged.
    std::shared_ptr<RateLimiter> limiter_for(const QString& provider_type, const QString& account, int daily_limit);

    // Messages sent since 00:00 UTC today under this account key (RateLimiter::account_key), whatever
    // happened to their rows' status since.
    static int count_sent_today(Session& session, const QString& account_key);
    // The key stored with the sends of one account: a digest, so no login or API key is written out.
    static QString account_key(const QString& provider_type, const QString& account);

    // Forgets every limiter (tests, and a process that starts over).
    void clear();

private:
    RateLimiterRegistry();

    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<RateLimiter>> m_limiters;
    Logger m_log;
};

// A stable, non-reversible name for a secret (SendGrid accounts are known by their key).
QString account_digest(const QString& secret);

} // namespace vonnel
