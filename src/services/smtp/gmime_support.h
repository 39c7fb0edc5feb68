#pragma once

// GLib's headers use "signals" as a field name, which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

namespace vonnel {

// GMime's one-time set-up; safe to call from any thread, any number of times.
void ensure_gmime_initialized();

} // namespace vonnel
