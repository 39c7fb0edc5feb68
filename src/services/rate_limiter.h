#pragma once

#include "services/rate_limit_status.h"
#include "utils/date_time.h"
#include "utils/logging.h"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace vonnel {

// Counts the successful sends of the current UTC day against a daily limit. Every operation runs under
// the limiter's own lock, so the send worker and scheduler threads can share one limiter.
//
// Concurrent senders use try_reserve() before a send and confirm_reservation() or release_reservation()
// after it: a slot is taken atomically, so two threads that both saw one slot left cannot both send.
class RateLimiter {
public:
    static constexpr int FREE_TIER_LIMIT = 100;
    static constexpr double WARNING_THRESHOLD = 0.8;

    using WarningCallback = std::function<void(int sent_count, int remaining)>;
    using Clock = std::function<DateTime()>;

    // A slot taken by try_reserve(), belonging to the UTC day it was taken on.
    struct Reservation {
        DateTime day;
    };

    // clock: the current UTC time; DateTime::now() when empty.
    explicit RateLimiter(int daily_limit = FREE_TIER_LIMIT, WarningCallback on_warning = {}, Clock clock = {});

    int daily_limit() const;
    // The provider account this limiter counts for, as stored with each send it allowed (empty: none).
    QString account_key() const;
    void set_account_key(const QString& key);
    bool can_send();
    // Counts one accepted message (callers ask can_send first; the limit is not checked here).
    void record_send();
    int get_remaining();
    int get_sent_today();
    RateLimitStatus get_status();
    void set_limit(int new_limit);
    // reset_date: a UTC date-time as get_state() gives it; a count of another day is dropped.
    void restore_state(int sent_count, const DateTime& reset_date);
    std::pair<int, DateTime> get_state();

    // Takes one slot of today's allowance when one is left.
    std::optional<Reservation> try_reserve();
    // The reserved send was accepted: logs and warns as record_send does (the slot is already counted).
    void confirm_reservation(const Reservation& reservation);
    // The reserved send failed: gives the slot back, unless the day has turned since it was taken.
    void release_reservation(const Reservation& reservation);

    // 00:00:00 UTC of the current day.
    DateTime _get_utc_date() const;

private:
    void _reset_if_new_day();                            // caller holds m_mutex
    void notifySent(std::unique_lock<std::mutex>& lock); // logs and calls the warning callback unlocked

    mutable std::mutex m_mutex;
    Logger m_log;
    Clock m_clock;
    int m_daily_limit;
    WarningCallback m_on_warning;
    QString m_account_key;
    int m_sent_count = 0;
    OptDateTime m_last_reset_date;
};

} // namespace vonnel
