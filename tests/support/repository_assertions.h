#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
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

// The e-mail addresses of records, in their order.
template <typename Record> QStringList emails(const std::vector<Record>& records) {
    QStringList out;
    for (const Record& r : records)
        out << r.email();
    return out;
}

// A string list from UTF-8 literals.
QStringList sl(std::initializer_list<const char*> items);

} // namespace vonnel::test
