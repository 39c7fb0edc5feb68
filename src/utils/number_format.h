#pragma once

#include <QString>

namespace vonnel {

// The value with that many decimals, rounded as printf rounds the exact binary value (a tie such as 0.125 to
// two decimals goes to the even digit: "0.12"), always with "." whatever the locale.
QString fixed_point(double value, int decimals);

// "1,234,567" whatever the computer's locale.
QString grouped(qint64 n);
// The count with its noun in agreement: "1 recipient", "2,000 recipients".
QString counted(qint64 n, const QString& one, const QString& many);

} // namespace vonnel
