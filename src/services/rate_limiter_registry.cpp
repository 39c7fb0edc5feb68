/*
 * Hands out one shared RateLimiter per provider account and starts each from the sends that the
 * database records for today. The map in memory is keyed by the plain provider and account text,
 * while rows are matched by a digest of the same text. A single mutex covers lookup, database read
 * and insertion.
 */
#include "services/rate_limiter_registry.h"

#include "models/database.h"

#include <QCryptographicHash>

namespace vonnel {

RateLimiterRegistry::RateLimiterRegistry() : m_log(get_logger("vonnel_app.services.rate_limiter_registry")) {}

RateLimiterRegistry& RateLimiterRegistry::instance() {
    // Never destroyed: scheduler threads may still hold it while the process winds down.
    static RateLimiterRegistry* registry = new RateLimiterRegistry;
    return *registry;
}

int RateLimiterRegistry::count_sent_today(Session& session, const QString& account_key) {
    return int(session
                   .scalarInt("SELECT count(*) FROM delivery_logs WHERE sent_account = ? AND sent_at >= ?", account_key,
                              DateTime::now().date())
                   .value_or(0));
}

// The line break keeps the two parts distinct: "a" with "bc" and "ab" with "c" give different
// digests. A change to this format would no longer match rows already stored.
QString RateLimiterRegistry::account_key(const QString& provider_type, const QString& account) {
    return account_digest(provider_type + QLatin1Char('\n') + account);
}

// daily_limit matters only when the limiter is made; for a known account the existing one comes
// back with its limit unchanged.
std::shared_ptr<RateLimiter> RateLimiterRegistry::limiter_for(const QString& provider_type, const QString& account,
                                                              int daily_limit) {
    const QString key = provider_type + QLatin1Char('\n') + account;
    // Held during the database read too, so two first callers for an account cannot each make a
    // limiter. Callers for other accounts wait as well.
    std::lock_guard lock(m_mutex);
    if (auto it = m_limiters.constFind(key); it != m_limiters.constEnd())
        return *it;

    auto limiter = std::make_shared<RateLimiter>(daily_limit);
    limiter->set_account_key(account_key(provider_type, account));
    try {
        auto session = get_session();
        const int sent = count_sent_today(*session, limiter->account_key());
        session->close();
        limiter->restore_state(sent, DateTime::now().date());
    } catch (const std::exception& e) {
        // Sends cannot be recorded either while the store cannot be read; they fail on their own.
        m_log->warn("Could not read today's sends for the {} rate limiter: {}", provider_type, e.what());
    }
    // Also reached after a failed read: that limiter starts at 0 and is kept, so later calls do
    // not read the count again.
    m_limiters.insert(key, limiter);
    return limiter;
}

// Code that still holds a limiter goes on counting in it, apart from the new one made by the next
// limiter_for.
void RateLimiterRegistry::clear() {
    std::lock_guard lock(m_mutex);
    m_limiters.clear();
}

QString account_digest(const QString& secret) {
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace vonnel
