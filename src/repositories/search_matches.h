#pragma once

#include <QtGlobal>
#include <vector>

namespace vonnel {

// The matches of one search text: the subscribers whose address matches, then those that match by name only, each
// group in id order.
struct SearchMatches {
    std::vector<qint64> by_email;
    std::vector<qint64> by_name;

    qint64 total() const { return qint64(by_email.size() + by_name.size()); }
    // The ids at [offset, offset + limit) of that list; a negative limit reaches to its end.
    std::vector<qint64> page(qint64 offset, qint64 limit) const;
};

} // namespace vonnel
