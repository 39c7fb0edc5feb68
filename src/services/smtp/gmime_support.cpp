/*
 * Throws if GMime cannot be opened, then lets one thread run g_mime_init() while others wait in
 * call_once.
 */
#include "services/smtp/gmime_support.h"

#include <mutex>
#include <stdexcept>

namespace vonnel {

void ensure_gmime_initialized() {
    if (const QString error = gmime_load_error(); !error.isEmpty())
        throw std::runtime_error("The MIME library could not be loaded: " + error.toStdString());
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

} // namespace vonnel
