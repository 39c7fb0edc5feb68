/*
 * Gives each status its text through one table that the three conversions share.
 */
#include "services/send_status.h"

#include "models/enums.h"

namespace vonnel {

template <> struct EnumTexts<SendStatus> {
    // Matched by position: RATE_LIMITED, the third enumerator, takes the third text.
    static constexpr auto texts =
        std::array{"success", "failed", "rate_limited", "invalid_request", "unauthorized", "timeout"};
};

QString toString(SendStatus status) {
    return enumText(status);
}

std::optional<SendStatus> sendStatusFromString(const QString& value) {
    return enumFromString<SendStatus>(value);
}

QStringList sendStatusValues() {
    return enumValues<SendStatus>();
}

} // namespace vonnel
