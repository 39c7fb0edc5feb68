#pragma once

#include <QString>
#include <curl/curl.h>

namespace vonnel {

// libcurl's process-wide set-up, done once before the first handle from whichever thread comes first.
class CurlGlobal {
public:
    static void ensure_initialized();
};

// libcurl's error buffer after a failed transfer, without the milliseconds it waited (they make one cause a new
// text for every try, so a run could not name it once) and, where no connection was made, with the system's
// reason (connection refused, no route to host), which is what the user can act on. Empty when libcurl wrote none.
QString curl_error_detail(CURL* curl, CURLcode rc, const char* errbuf);

} // namespace vonnel
