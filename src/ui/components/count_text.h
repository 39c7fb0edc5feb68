#pragma once

#include <QString>

namespace vonnel {

// A count with comma thousands separators ("1,250"), whatever the user's locale.
QString count_text(qint64 n);

} // namespace vonnel
