#pragma once

#include <QtGlobal>
#include <cstdint>
#include <string>
#include <vector>

namespace vonnel {

// The subscribers' addresses and names as the search reads them: letters folded to lower case (ASCII only, as the
// search folds), each value followed by a zero byte, with the id of each row. One copy per part of a split read.
struct SearchText {
    std::vector<qint64> ids;
    std::vector<std::uint32_t> email_starts; // one per row, then the end
    std::vector<std::uint32_t> name_starts;
    std::vector<bool> no_name;
    std::string emails;
    std::string names;

    void clear();
    // Appends one row (its values as stored; name null for NULL).
    void add_row(qint64 id, const char* email, size_t email_size, const char* name, size_t name_size);
    // Ends the rows: the end of the last value goes after them.
    void close();
};

} // namespace vonnel
