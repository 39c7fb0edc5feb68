#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

// Outcome of one send attempt; the stored and shown texts are the values below.
enum class SendStatus { SUCCESS, FAILED, RATE_LIMITED, INVALID_REQUEST, UNAUTHORIZED, TIMEOUT };

QString toString(SendStatus status);
std::optional<SendStatus> sendStatusFromString(const QString& value);
// Every value in declaration order.
QStringList sendStatusValues();

} // namespace vonnel
