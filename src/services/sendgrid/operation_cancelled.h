#pragma once

#include <stdexcept>

namespace vonnel {

// A long task stopped because its user asked it to; the caller rolls back what it started.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("Cancelled") {}
};

} // namespace vonnel
