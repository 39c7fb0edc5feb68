#pragma once

#include "utils/date_time.h"

#include <QString>
#include <optional>

namespace vonnel {

// One row of the subscriber table: plain values, no link to a session, so commits cannot change it.
struct SubscriberData {
    qint64 id = 0;
    QString email;
    std::optional<QString> name;
    bool consent_given = false;
    OptDateTime consent_date;
    OptDateTime created_at;
    OptDateTime updated_at;
};

} // namespace vonnel
