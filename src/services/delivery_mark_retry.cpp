/*
 * Hands WriteRetry a closure that writes the sent mark of one delivery, filed under a key that
 * is_pending asks for again. The mark is captured by value because the write may run after the
 * caller's reference is gone.
 */
#include "services/delivery_mark_retry.h"

#include "models/database.h"

namespace vonnel {

namespace {

// Both hold and is_pending build the key here, so they cannot drift apart: delivery 42 gives
// "delivery-sent/42".
QString retryKey(qint64 delivery_id) { return QStringLiteral("delivery-sent/%1").arg(delivery_id); }

} // namespace

void DeliveryMarkRetry::hold(const UnstoredSentMark& mark) {
    WriteRetry::hold(retryKey(mark.delivery_id), QStringLiteral("The sent mark of delivery %1").arg(mark.delivery_id),
                     [mark](Session& session) {
                         const DateTime now = DateTime::now();
                         // A late write keeps the recorded send time in timestamp and sent_at;
                         // updated_at alone takes the moment of writing.
                         session.exec("UPDATE delivery_logs SET status = 'sent', sendgrid_message_id = ?, "
                                      "error_message = NULL, timestamp = ?, updated_at = ?, sent_at = ?, "
                                      "sent_account = ? WHERE id = ? AND status = 'queued'",
                                      mark.message_id, mark.sent_at, now, mark.sent_at,
                                      mark.account.isEmpty() ? std::nullopt : std::optional<QString>(mark.account),
                                      mark.delivery_id);
                         session.commit();
                     });
}

bool DeliveryMarkRetry::is_pending(qint64 delivery_id) { return WriteRetry::is_pending(retryKey(delivery_id)); }

} // namespace vonnel
