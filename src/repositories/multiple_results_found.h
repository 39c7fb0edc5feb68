#pragma once

#include "models/database.h"

namespace vonnel {

// A look-up that expects at most one row found several (a non-unique column matched twice).
class MultipleResultsFound : public DatabaseError {
public:
    MultipleResultsFound() : DatabaseError("Multiple rows were found when one or none was required") {}
};

} // namespace vonnel
