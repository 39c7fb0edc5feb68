#pragma once

#include "models/database.h"

#include <QString>

namespace vonnel {

// SQL text with its bound values; user text travels only in params.
struct SqlCondition {
    QString sql;
    SqlParams params;
};

} // namespace vonnel
