#pragma once

namespace vonnel {

// libcurl's process-wide set-up, done once before the first handle from whichever thread comes first.
class CurlGlobal {
public:
    static void ensure_initialized();
};

} // namespace vonnel
