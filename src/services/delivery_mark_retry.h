#pragma once

#include "utils/date_time.h"

#include <QObject>
#include <QString>
#include <optional>

class QTimer;

namespace vonnel {

// A message the provider accepted whose "sent" mark could not be stored (a full disk). The program knows it went
// out, so the mark is written later rather than left for the next start to call the row in doubt.
struct UnstoredSentMark {
    qint64 delivery_id = 0;
    std::optional<QString> message_id;
    DateTime sent_at;
    QString account; // the provider account whose daily count it belongs to; empty for none
};

// Writes such marks on sessions of their own on the GUI thread, every few seconds until they are stored, and once
// more as the program ends. A mark is written only over the row still "queued": a decision the user made since wins.
class DeliveryMarkRetry : public QObject {
    Q_OBJECT
public:
    static constexpr int RETRY_INTERVAL_MS = 2000;

    // From any thread.
    static void hold(const UnstoredSentMark& mark);
    // Tries every waiting mark once more now (the program is about to end). GUI thread only.
    static void flush_pending();
    static bool is_pending(qint64 delivery_id);

private:
    explicit DeliveryMarkRetry(UnstoredSentMark mark);
    void attempt();

    UnstoredSentMark m_mark;
    QTimer* m_timer;
};

} // namespace vonnel
