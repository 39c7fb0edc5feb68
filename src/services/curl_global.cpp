/*
 * Holds the libcurl helpers around a transfer: one-time set-up, wording of a failure, and a
 * progress callback that lets a stop signal end a transfer early. The callback is tied to the life
 * of a CurlStopBeforeBody object, which has to exist before the transfer starts and until it
 * returns.
 */
#include "services/curl_global.h"

#include "services/stop_signal.h"

#include <QRegularExpression>
#include <mutex>
#include <system_error>

namespace vonnel {

void CurlGlobal::ensure_initialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString curl_error_detail(CURL* curl, CURLcode rc, const char* errbuf) {
    static const QRegularExpression waited(QStringLiteral(" after \\d+ ms"));
    QString detail = QString::fromUtf8(errbuf).trimmed();
    // "Failed to connect after 2031 ms: refused" becomes "Failed to connect: refused".
    detail.remove(waited);
    // CURLINFO_OS_ERRNO writes through a pointer to long, so an int here would be overrun where
    // long is wider.
    long osError = 0;
    if (rc == CURLE_COULDNT_CONNECT && curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
        osError != 0 && !detail.isEmpty())
        detail += QStringLiteral(" (%1)").arg(
            QString::fromStdString(std::error_code(int(osError), std::system_category()).message()));
    return detail;
}

CurlStopBeforeBody::CurlStopBeforeBody(CURL* curl, const qsizetype* body_bytes_sent)
    : m_curl(curl), m_stop(StopSignal::current()), m_sent(body_bytes_sent) {
    if (!m_stop)
        return;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlStopBeforeBody::check);
    // The handle keeps this object's address, which is why the destructor has to clear it.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

CurlStopBeforeBody::~CurlStopBeforeBody() {
    if (!m_stop)
        return;
    // The handle may outlive this frame (a pool, the QUIT at clean-up).
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, nullptr);
}

int CurlStopBeforeBody::check(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A null counter is taken as nothing sent, so a stop then ends the transfer at whatever point
    // it is. Returning non-zero is what makes libcurl abort.
    const auto* me = static_cast<const CurlStopBeforeBody*>(self);
    // libcurl calls this at least once a second while it waits, so a stop is heard within that.
    return (!me->m_sent || *me->m_sent == 0) && me->m_stop->is_raised() ? 1 : 0;
}

} // namespace vonnel
