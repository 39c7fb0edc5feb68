#include "services/send_status.h"

#include <array>

namespace vonnel {

namespace {
constexpr std::array<SendStatus, 6> ALL = {SendStatus::SUCCESS,      SendStatus::FAILED,
                                           SendStatus::RATE_LIMITED, SendStatus::INVALID_REQUEST,
                                           SendStatus::UNAUTHORIZED, SendStatus::TIMEOUT};
}

QString toString(SendStatus status) {
    switch (status) {
    case SendStatus::SUCCESS:
        return QStringLiteral("success");
    case SendStatus::FAILED:
        return QStringLiteral("failed");
    case SendStatus::RATE_LIMITED:
        return QStringLiteral("rate_limited");
    case SendStatus::INVALID_REQUEST:
        return QStringLiteral("invalid_request");
    case SendStatus::UNAUTHORIZED:
        return QStringLiteral("unauthorized");
    case SendStatus::TIMEOUT:
        return QStringLiteral("timeout");
    }
    return QString();
}

std::optional<SendStatus> sendStatusFromString(const QString& value) {
    for (SendStatus s : ALL)
        if (toString(s) == value)
            return s;
    return std::nullopt;
}

QStringList sendStatusValues() {
    QStringList out;
    for (SendStatus s : ALL)
        out << toString(s);
    return out;
}

} // namespace vonnel
