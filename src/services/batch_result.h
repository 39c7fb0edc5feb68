#pragma once

#include <QString>
#include <QStringList>

namespace vonnel {

// Counts of one batch (or of several, summed with add()). total is the size of the batch taken, not the
// sum of the others when a batch ends early.
struct BatchResult {
    int total = 0;
    int sent = 0;
    int failed = 0;
    int retried = 0;
    int skipped = 0;
    QStringList errors;

    void add_success() { ++sent; }
    void add_failure(const QString& error) {
        ++failed;
        errors.append(error);
    }
    void add_retry_success() {
        ++retried;
        ++sent;
    }
    void add_skipped() { ++skipped; }

    // Field by field, errors appended in order.
    void add(const BatchResult& other) {
        total += other.total;
        sent += other.sent;
        failed += other.failed;
        retried += other.retried;
        skipped += other.skipped;
        errors += other.errors;
    }
};

} // namespace vonnel
