#pragma once

#include <QStringList>

namespace vonnel {

// Counts of one run of the event synchroniser.
struct EventSyncResult {
    int processed = 0;
    int created = 0;
    int updated = 0; // delivery rows moved
    int skipped = 0; // event id already stored
    QStringList errors;
    int unmatched = 0; // left out: the message is none of ours

    void add_created() {
        ++processed;
        ++created;
    }
    void add_updated() { ++updated; }
    void add_skipped() {
        ++processed;
        ++skipped;
    }
    void add_error(const QString& text) {
        ++processed;
        errors << text;
    }
    void add_unmatched() {
        ++processed;
        ++unmatched;
    }
    EventSyncResult& operator+=(const EventSyncResult& o) {
        processed += o.processed;
        created += o.created;
        updated += o.updated;
        skipped += o.skipped;
        unmatched += o.unmatched;
        errors += o.errors;
        return *this;
    }
};

} // namespace vonnel
