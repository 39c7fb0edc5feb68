/*
 * Asks for the zone's offset at the present instant; -12600 seconds, for example, becomes -210
 * minutes.
 */
#include "services/scheduler/timezone_info.h"

#include "services/scheduler/timezone_utils.h"
#include "utils/date_time.h"

namespace vonnel {

int TimezoneInfo::offset_minutes() const {
    const auto offset = utc_offset_seconds_at(name, DateTime::now());
    return offset ? int(*offset / 60) : 0;
}

} // namespace vonnel
