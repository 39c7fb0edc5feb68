#include "utils/number_format.h"

#include <charconv>

namespace vonnel {

QString fixed_point(double value, int decimals) {
    // printf in the "C" locale, whatever locale the process runs under.
    char buf[400]; // room for the largest double written out in full
    const auto [end, error] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? QString::fromLatin1(buf, end - buf) : QString();
}

} // namespace vonnel
