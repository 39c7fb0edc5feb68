#pragma once

#include "models/base.h"

#include <QString>

namespace vonnel {

// A subscriber's name holds at most this many characters (code points), the width of the stored column; the
// import cuts a longer one and names the row.
inline constexpr qsizetype SUBSCRIBER_NAME_MAX_LENGTH = 255;

// The forms refuse a longer name instead of cutting it silently.
inline bool subscriber_name_fits(const QString& name) {
    return charCount(name) <= SUBSCRIBER_NAME_MAX_LENGTH;
}

} // namespace vonnel
