#include "utils/number_format.h"

#include <charconv>

namespace vonnel {

QString fixed_point(double value, int decimals) {
    // printf in the "C" locale, whatever locale the process runs under.
    char buf[400]; // room for the largest double written out in full
    const auto [end, error] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? QString::fromLatin1(buf, end - buf) : QString();
}

QString grouped(qint64 n) {
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QStringLiteral("-") + digits : digits;
}

QString counted(qint64 n, const QString& one, const QString& many) {
    return grouped(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

} // namespace vonnel
