#pragma once

// GLib's headers use "signals" as a field name, which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <QString>

namespace vonnel {

// GMime's one-time set-up; safe to call from any thread, any number of times. GMime is opened here on first use:
// throws std::runtime_error when it cannot be.
void ensure_gmime_initialized();
// Why GMime could not be opened; empty when it is.
QString gmime_load_error();

} // namespace vonnel
