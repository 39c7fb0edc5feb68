#pragma once

#include "models/database.h"

#include <QStringList>
#include <algorithm>
#include <string>

namespace vonnel {

// A look-up of many values at once: `head` ends in "IN (", and run(sql, params) is called once per slice of the
// values with the statement closed over that slice. SQLite binds at most 32766 values per statement; the slices
// stay well below that.
template <typename Run> void for_each_value_slice(const std::string& head, const QStringList& values, Run&& run) {
    constexpr qsizetype SLICE = 500;
    for (qsizetype from = 0; from < values.size(); from += SLICE) {
        const qsizetype n = std::min(SLICE, values.size() - from);
        std::string sql = head;
        SqlParams params;
        params.reserve(size_t(n));
        for (qsizetype i = 0; i < n; ++i) {
            sql += i ? ", ?" : "?";
            params.push_back(toSql(values.at(from + i)));
        }
        sql += ")";
        run(sql, params);
    }
}

} // namespace vonnel
