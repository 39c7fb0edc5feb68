/*
 * Cuts one page of ids out of two lists read as one.
 */
#include "repositories/search_matches.h"

#include <algorithm>

namespace vonnel {

std::vector<qint64> SearchMatches::page(qint64 offset, qint64 limit) const {
    std::vector<qint64> ids;
    offset = std::max<qint64>(offset, 0);
    const qint64 end = limit < 0 ? total() : std::min(total(), offset + limit);
    // With 3 address matches and 2 name matches, i = 3 reads by_name[0].
    for (qint64 i = offset; i < end; ++i)
        ids.push_back(i < qint64(by_email.size()) ? by_email[size_t(i)] : by_name[size_t(i) - by_email.size()]);
    return ids;
}

} // namespace vonnel
