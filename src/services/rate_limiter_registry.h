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
// the day's (UTC) successful sends of its provider recorded in delivery_logs, so a restart does not reset it.
class RateLimiterRegistry {
public:
    static RateLimiterRegistry& instance();

    // The account's limiter; made (and restored) on the first call, with daily_limit. account identifies the
    // login within the provider and may be a digest; it is never logged.
    std::shared_ptr<RateLimiter> limiter_for(const QString& provider_type, const QString& account, int daily_limit);

    // Successful sends since 00:00 UTC today through this provider ("sendgrid" or "smtp"): rows that left
    // "queued" without failing. SMTP rows are told apart by their "smtp-" message ids.
    static int count_sent_today(Session& session, const QString& provider_type);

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
