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

class StopSignal;

// For one transfer: once the calling thread's stop (StopSignal::current) is raised, a transfer that has not begun
// to send its body (a stalled connection, handshake or greeting) ends at once, with CURLE_ABORTED_BY_CALLBACK.
// Once any of the body went out it runs to its answer or its time-out: cut off then, the message would be in doubt.
class CurlStopBeforeBody {
public:
    CurlStopBeforeBody(CURL* curl, const qsizetype* body_bytes_sent);
    ~CurlStopBeforeBody();
    CurlStopBeforeBody(const CurlStopBeforeBody&) = delete;
    CurlStopBeforeBody& operator=(const CurlStopBeforeBody&) = delete;

private:
    static int check(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    CURL* m_curl;
    const StopSignal* m_stop;
    const qsizetype* m_sent;
};

} // namespace vonnel
