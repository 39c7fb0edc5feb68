#pragma once

#include "models/database.h"

#include <string>

namespace vonnel {

// A write-back of a record whose row is no longer in the table: reporting success would lose the change.
class StaleDataError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

} // namespace vonnel
