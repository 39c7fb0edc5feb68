#pragma once

#include <QStringList>

namespace vonnel {

// The outcome of checking a template: errors make it invalid, warnings do not.
struct ValidationResult {
    bool is_valid = true;
    QStringList errors;
    QStringList warnings;
    QStringList required_tokens;
};

} // namespace vonnel
