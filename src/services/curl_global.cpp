#include "services/curl_global.h"

#include <curl/curl.h>
#include <mutex>

namespace vonnel {

void CurlGlobal::ensure_initialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace vonnel
