/*
 * Keeps a send count together with the UTC midnight it belongs to. No timer turns the day:
 * checking, recording and reserving first compare the clock with the stored date and zero the
 * count when a later day has begun. A sender either asks can_send and then calls record_send, or
 * takes a slot with try_reserve and settles it by confirming or releasing. Accepted sends on both
 * paths end in notifySent, which unlocks before it logs and warns.
 */
#include "services/rate_limiter.h"

#include "utils/invalid_argument.h"

#include <algorithm>

namespace vonnel {

RateLimiter::RateLimiter(int daily_limit, WarningCallback on_warning, Clock clock)
    : m_log(get_logger("vonnel_app.services.sendgrid.rate_limiter")),
      m_clock(clock ? std::move(clock) : Clock([] { return DateTime::now(); })), m_daily_limit(daily_limit),
      m_on_warning(std::move(on_warning)) {
    {
        std::lock_guard lock(m_mutex);
        // Gives m_last_reset_date its first value; the methods below dereference it without a
        // test.
        _reset_if_new_day();
    }
    m_log->info("RateLimiter initialized with limit: {}/day", m_daily_limit);
}

int RateLimiter::daily_limit() const {
    std::lock_guard lock(m_mutex);
    return m_daily_limit;
}

QString RateLimiter::account_key() const {
    std::lock_guard lock(m_mutex);
    return m_account_key;
}

void RateLimiter::set_account_key(const QString& key) {
    std::lock_guard lock(m_mutex);
    m_account_key = key;
}

DateTime RateLimiter::_get_utc_date() const {
    return m_clock().date();
}

// With 40 sends counted on the 5th, the first call on the 6th sets the count to 0. If the clock is
// then put back to the 5th, the date and the new count stay as they are.
void RateLimiter::_reset_if_new_day() {
    const DateTime today = _get_utc_date();
    if (!m_last_reset_date) {
        m_sent_count = 0;
        m_last_reset_date = today;
        return;
    }
    // Only a later midnight resets: a clock set back keeps the count.
    if (today > *m_last_reset_date) {
        m_log->info("New day detected, resetting rate limit counter (was {})", m_sent_count);
        m_sent_count = 0;
        m_last_reset_date = today;
    }
}

// The answer holds only at this moment: another thread may use the last slot before record_send.
// try_reserve closes that gap.
bool RateLimiter::can_send() {
    std::lock_guard lock(m_mutex);
    _reset_if_new_day();
    return m_sent_count < m_daily_limit;
}

// Expects the lock held and returns with it released, so callers must not touch guarded members
// afterwards. The numbers and the callback are copied first for that reason.
void RateLimiter::notifySent(std::unique_lock<std::mutex>& lock) {
    const int count = m_sent_count;
    const int remaining = m_daily_limit - count;
    // With a limit of 100 the callback first fires at count 80 with 20 remaining, then again for
    // each further accepted send that day.
    const bool warn = m_on_warning && count >= m_daily_limit * WARNING_THRESHOLD;
    WarningCallback callback = warn ? m_on_warning : WarningCallback();
    lock.unlock();
    m_log->debug("Email sent, {} remaining today", remaining);
    // Called outside the lock so that a callback may ask the limiter again.
    if (callback)
        callback(count, remaining);
}

void RateLimiter::record_send() {
    std::unique_lock lock(m_mutex);
    _reset_if_new_day();
    ++m_sent_count;
    notifySent(lock);
}

int RateLimiter::get_remaining() {
    std::lock_guard lock(m_mutex);
    _reset_if_new_day();
    // The count can exceed the limit: after 100 sends, a limit lowered to 60 gives 0 here, not
    // -40.
    return std::max(0, m_daily_limit - m_sent_count);
}

int RateLimiter::get_sent_today() {
    std::lock_guard lock(m_mutex);
    _reset_if_new_day();
    return m_sent_count;
}

RateLimitStatus RateLimiter::get_status() {
    std::lock_guard lock(m_mutex);
    _reset_if_new_day();
    RateLimitStatus s;
    s.sent_today = m_sent_count;
    s.daily_limit = m_daily_limit;
    s.remaining = std::max(0, m_daily_limit - m_sent_count);
    s.reset_at = m_last_reset_date->addDays(1);
    s.is_limited = s.remaining == 0;
    return s;
}

// Keeps today's count, so a limit at or below it stops sending until the day turns or the limit is
// raised.
void RateLimiter::set_limit(int new_limit) {
    if (new_limit < 1)
        throw InvalidArgument(QStringLiteral("Daily limit must be at least 1"));
    int old = 0;
    {
        std::lock_guard lock(m_mutex);
        old = m_daily_limit;
        m_daily_limit = new_limit;
    }
    m_log->info("Rate limit updated: {} -> {}", old, new_limit);
}

// Replaces the current count instead of adding to it, so sends counted before the call are lost.
void RateLimiter::restore_state(int sent_count, const DateTime& reset_date) {
    std::unique_lock lock(m_mutex);
    const DateTime today = _get_utc_date();
    if (reset_date.date() == today) {
        m_sent_count = sent_count;
        m_last_reset_date = reset_date;
        lock.unlock();
        m_log->info("Rate limiter state restored: {} sent today", sent_count);
    } else {
        m_sent_count = 0;
        m_last_reset_date = today;
        lock.unlock();
        m_log->info("Rate limiter reset (new day since last state)");
    }
}

std::pair<int, DateTime> RateLimiter::get_state() {
    std::lock_guard lock(m_mutex);
    _reset_if_new_day();
    return {m_sent_count, m_last_reset_date ? *m_last_reset_date : _get_utc_date()};
}

// Tests and counts under one lock: at 99 of 100 the first caller gets the slot and the second gets
// none. A reservation that is neither confirmed nor released stays counted until the day turns.
std::optional<RateLimiter::Reservation> RateLimiter::try_reserve() {
    std::lock_guard lock(m_mutex);
    _reset_if_new_day();
    if (m_sent_count >= m_daily_limit)
        return std::nullopt;
    ++m_sent_count;
    return Reservation{*m_last_reset_date};
}

// Does not count again. The number reported to the callback includes slots that other threads have
// reserved but not settled.
void RateLimiter::confirm_reservation(const Reservation& reservation) {
    std::unique_lock lock(m_mutex);
    _reset_if_new_day();
    if (reservation.day != *m_last_reset_date) {
        // Taken yesterday: today's count never held it.
        return;
    }
    notifySent(lock);
}

void RateLimiter::release_reservation(const Reservation& reservation) {
    std::lock_guard lock(m_mutex);
    _reset_if_new_day();
    // The test for zero matters when restore_state has lowered the count since the slot was taken.
    if (reservation.day == *m_last_reset_date && m_sent_count > 0)
        --m_sent_count;
}

} // namespace vonnel
