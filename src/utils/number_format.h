#pragma once

#include <QString>

namespace vonnel {

// The value with that many decimals, rounded as printf rounds the exact binary value (a tie such as 0.125 to
// two decimals goes to the even digit: "0.12"), always with "." whatever the locale.
QString fixed_point(double value, int decimals);

} // namespace vonnel
