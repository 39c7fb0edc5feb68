#pragma once

#include <QString>
#include <QStringList>

namespace vonnel {

// What one run of a campaign's send did, in the words the user is told it.
struct RunSummary {
    qint64 sent = 0;
    qint64 failed = 0;
    QStringList causes; // what the peer answered for the failed sends, each cause once
    qint64 left_out_no_consent = 0;
    qint64 left_out_not_recipient = 0;
    qint64 remaining = 0; // rows still queued when the run ended, those in doubt not among them
    qint64 in_doubt = 0;  // rows whose message may or may not have gone: not sent again without the user's word
    bool has_segment = false;

    qint64 left_out() const { return left_out_no_consent + left_out_not_recipient; }
    // Takes the causes out of the queue's "address: cause" error lines.
    void add_errors(const QStringList& errors);
    // "26 sent, 2 failed (Connection refused), 80 remaining, 4 left out: 3 no valid consent, 1 no longer in the
    // segment"; the parts that are 0 are not said, except the sent count.
    QString counts_text() const;
};

} // namespace vonnel
