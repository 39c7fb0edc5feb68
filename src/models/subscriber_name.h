#pragma once

#include "models/base.h"

#include <QString>

namespace vonnel {

// A subscriber's name holds at most this many characters (code points), the width of the stored column; the
// import cuts a longer one and names the row.
inline constexpr qsizetype SUBSCRIBER_NAME_MAX_LENGTH = 255;

} // namespace vonnel
