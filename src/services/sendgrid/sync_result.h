#pragma once

#include <QMetaType>
#include <QStringList>

namespace vonnel {

// The outcome of one event-sync run.
struct SyncResult {
    int campaigns_synced = 0;
    int events_created = 0;
    int deliveries_updated = 0;
    QStringList errors;
    // Events of messages that none of our delivery rows carries: counted, not stored.
    int events_unmatched = 0;
    // A poll was refused because the account's plan lacks the Activity API.
    bool access_denied = false;

    // Every campaign that was asked about failed: the run synced nothing.
    bool failed() const { return campaigns_synced == 0 && !errors.isEmpty(); }
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::SyncResult)
