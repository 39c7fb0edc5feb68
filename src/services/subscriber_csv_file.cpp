/*
 * Drains a SubscriberCsvStream into memory, keeping the file's properties beside its records;
 * short_records is read last, once next has gone through the whole file.
 */
#include "services/subscriber_csv_file.h"

#include "services/subscriber_csv_stream.h"

namespace vonnel {

SubscriberCsvFile SubscriberCsvFile::load(const QString& path) {
    SubscriberCsvStream stream(path);
    SubscriberCsvFile out;
    out.path = path;
    out.size_bytes = stream.size_bytes();
    out.encoding = stream.encoding();
    out.delimiter = stream.delimiter();
    out.headers = stream.headers();
    QStringList record;
    while (stream.next(record))
        out.records.push_back(record);
    out.short_records = stream.short_records();
    return out;
}

} // namespace vonnel
