#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vonnel::test {

// The InvalidArgument message that fn throws, or an empty string when it throws none.
QString errorOf(const std::function<void()>& fn);

// The names of records, in their order.
template <typename Record> QStringList names(const std::vector<Record>& records) {
    QStringList out;
    for (const Record& r : records)
        out << r.name();
    return out;
}

} // namespace vonnel::test
