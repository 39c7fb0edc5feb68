#include "services/curl_global.h"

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
    detail.remove(waited);
    long osError = 0;
    if (rc == CURLE_COULDNT_CONNECT && curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
        osError != 0 && !detail.isEmpty())
        detail += QStringLiteral(" (%1)").arg(
            QString::fromStdString(std::error_code(int(osError), std::system_category()).message()));
    return detail;
}

} // namespace vonnel
