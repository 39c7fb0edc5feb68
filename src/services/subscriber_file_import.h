#pragma once

#include "services/subscriber_importer.h"

#include <QString>
#include <functional>

namespace vonnel {

// One import of a CSV file, as every caller runs it: on a session of its own whose one write transaction lasts the
// whole import, the file read again record by record (never held whole) and checked to have the columns it was
// mapped by, one commit at the end. Throws CsvLoadError when the file changed or went away, InvalidArgument for a
// refused setup, and the database's errors; nothing is stored then.
class SubscriberFileImport {
public:
    using Progress = std::function<void(int current, int total)>;
    using Stored = std::function<void(const ImportResult&)>;

    // stored is told once the rows are committed, before the write-ahead log is copied into the file.
    static void run(const QString& path, int record_count, ImportSetup setup, const Progress& progress,
                    const Stored& stored);
};

} // namespace vonnel
