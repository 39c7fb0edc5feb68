#pragma once

#include <QDateTime>
#include <QString>

namespace vonnel {

// A zone as it stood when the record was made; offset_minutes() alone is asked afresh.
struct TimezoneInfo {
    QString name;
    QString display_name; // "America - New York"
    QString utc_offset;   // "UTC-05:00"
    QDateTime current_time;
    bool is_dst = false;

    // The zone's offset now, in whole minutes (truncated toward zero); 0 for a zone the database lacks.
    int offset_minutes() const;
};

} // namespace vonnel
