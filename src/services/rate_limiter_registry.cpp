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

int RateLimiterRegistry::count_sent_today(Session& session, const QString& provider_type) {
    const QString today = DateTime::now().date().toDbString();
    const char* sql = provider_type == QLatin1String("smtp")
                          ? "SELECT count(*) FROM delivery_logs WHERE status NOT IN ('queued', 'failed') "
                            "AND timestamp >= ? AND sendgrid_message_id LIKE 'smtp-%'"
                          : "SELECT count(*) FROM delivery_logs WHERE status NOT IN ('queued', 'failed') "
                            "AND timestamp >= ? AND (sendgrid_message_id IS NULL OR sendgrid_message_id NOT LIKE "
                            "'smtp-%')";
    return int(session.scalarInt(sql, today).value_or(0));
}

std::shared_ptr<RateLimiter> RateLimiterRegistry::limiter_for(const QString& provider_type, const QString& account,
                                                              int daily_limit) {
    const QString key = provider_type + QLatin1Char('\n') + account;
    std::lock_guard lock(m_mutex);
    if (auto it = m_limiters.constFind(key); it != m_limiters.constEnd())
        return *it;

    auto limiter = std::make_shared<RateLimiter>(daily_limit);
    try {
        auto session = get_session();
        const int sent = count_sent_today(*session, provider_type);
        session->close();
        limiter->restore_state(sent, DateTime::now().date());
    } catch (const std::exception& e) {
        // Sends cannot be recorded either while the store cannot be read; they fail on their own.
        m_log->warn("Could not read today's sends for the {} rate limiter: {}", provider_type, e.what());
    }
    m_limiters.insert(key, limiter);
    return limiter;
}

void RateLimiterRegistry::clear() {
    std::lock_guard lock(m_mutex);
    m_limiters.clear();
}

QString account_digest(const QString& secret) {
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace vonnel
