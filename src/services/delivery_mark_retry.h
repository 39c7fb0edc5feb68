#pragma once

#include "services/write_retry.h"
#include "utils/date_time.h"

#include <QString>
#include <optional>

namespace vonnel {

// A message the provider accepted whose "sent" mark could not be stored (a full disk). The program knows it went
// out, so the mark is written later rather than left for the next start to call the row in doubt.
struct UnstoredSentMark {
    qint64 delivery_id = 0;
    std::optional<QString> message_id;
    DateTime sent_at;
    QString account; // the provider account whose daily count it belongs to; empty for none
};

// Writes such marks through the write retry, until they are stored and once more as the program ends. A mark is
// written only over the row still "queued": a decision the user made since wins.
class DeliveryMarkRetry {
public:
    static constexpr int RETRY_INTERVAL_MS = WriteRetry::RETRY_INTERVAL_MS;

    // From any thread.
    static void hold(const UnstoredSentMark& mark);
    static bool is_pending(qint64 delivery_id);
};

} // namespace vonnel
