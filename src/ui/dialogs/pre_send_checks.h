#pragma once

#include "models/campaign.h"

#include <QString>
#include <vector>

namespace vonnel {

class RateLimiter;

// One line of the checks a campaign passes before Send Now is enabled.
struct PreSendCheck {
    QString label;
    bool passed = false;
    QString failure;
    QString note; // said under a passed check
};

// The checks in the order they are shown; each failure says what is missing and where it is set. Without a rate
// limiter the day's sends are not counted.
std::vector<PreSendCheck> pre_send_checks(const Campaign& campaign, bool has_recipients, bool has_sender,
                                          RateLimiter* rate_limiter);

// "SMTP" or "SendGrid": the provider Settings has chosen, as the checks and the send's errors name it.
QString chosen_provider_name();

} // namespace vonnel
