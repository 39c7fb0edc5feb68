/*
 * Keeps the raw counters of one campaign and derives percentages from them through one shared
 * division helper, so no stored rate can fall out of step with its counters.
 */
#pragma once

#include <QtGlobal>

namespace vonnel {

// One campaign's counts; the rates are percentages computed on request, 0.0 when the denominator is 0.
struct CampaignMetrics {
    qint64 campaign_id = 0;
    qint64 processed = 0;
    qint64 delivered = 0;
    qint64 dropped = 0;
    qint64 deferred = 0;
    qint64 bounces = 0;
    qint64 opens = 0;
    qint64 unique_opens = 0;
    qint64 clicks = 0;
    qint64 unique_clicks = 0;
    qint64 spam_reports = 0;
    qint64 unsubscribes = 0;

    double delivery_rate() const { return percent(delivered, processed); }
    double open_rate() const { return percent(unique_opens, delivered); }
    double click_rate() const { return percent(unique_clicks, delivered); }
    double bounce_rate() const { return percent(bounces, processed); }
    double spam_rate() const { return percent(spam_reports, delivered); }
    double unsubscribe_rate() const { return percent(unsubscribes, delivered); }

    // The guard also turns a negative denominator into 0.0. Both operands become double before the
    // division, so 1 of 8 gives 12.5; nothing caps the result at 100.
    static double percent(qint64 numerator, qint64 denominator) {
        return denominator > 0 ? double(numerator) / double(denominator) * 100.0 : 0.0;
    }
};

} // namespace vonnel
