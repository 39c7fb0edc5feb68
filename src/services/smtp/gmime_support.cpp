#include "services/smtp/gmime_support.h"

#include <mutex>

namespace vonnel {

void ensure_gmime_initialized() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

} // namespace vonnel
