/*
 * Sends requests to the SendGrid web API through libcurl. Every call that reaches the network goes
 * through request, which borrows a handle from a pool, sets it up afresh and returns the answer
 * whatever its status code. A transfer that fails becomes a RequestError that also tells whether
 * the request may have arrived. getList turns error statuses and unusable bodies into RequestError
 * as well, while test_connection and _get_mail_setting_status turn failures into a false result.
 * m_mutex guards only the pool and the open flag; transfers run outside it, each on a handle of
 * its own.
 */
#include "services/sendgrid/sendgrid_client.h"

#include "services/curl_global.h"
#include "services/sendgrid/request_error.h"
#include "utils/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <memory>

namespace vonnel {

namespace {

// Called once for each piece of the body as it arrives. Any return value other than the size
// offered makes libcurl abort the transfer.
size_t writeBody(char* data, size_t size, size_t count, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(data, qsizetype(size * count));
    return size * count;
}

// Called for each header line, status lines included. "Retry-After: 30" becomes the pair
// "Retry-After" and "30"; the blank line that ends the headers has no colon and is dropped.
size_t writeHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* response = static_cast<HttpResponse*>(userdata);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        response->headers.clear(); // a new answer (after "100 Continue" or the like)
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        // Cut at the first colon only, so a value may contain more of them.
        response->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return size * count;
}

struct SListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A request body handed to libcurl as it asks for it, so that we know whether any of it went out.
struct Upload {
    // Not owned: the bytes must stay alive until the transfer is over.
    const QByteArray* data = nullptr;
    // Bytes handed to libcurl so far; request reads it after a failure to judge whether the peer
    // may have the body.
    qsizetype offset = 0;
    bool rewind_refused = false;
};

// Copies the next piece and moves the offset on; 0 means the end. A body of 10 bytes read through
// a buffer of 4 goes out as 4, 4 and 2.
size_t readBody(char* buffer, size_t size, size_t count, void* userdata) {
    auto* up = static_cast<Upload*>(userdata);
    const qsizetype n = std::min(qsizetype(size * count), up->data->size() - up->offset);
    if (n <= 0)
        return 0;
    memcpy(buffer, up->data->constData() + up->offset, size_t(n));
    up->offset += n;
    return size_t(n);
}

// libcurl sends a request again on a fresh connection when a reused one dies before any answer, the body
// included. A body that went out may have been taken in by the peer, so it never goes twice on its own.
int refuseRewind(void* userdata, curl_off_t, int) {
    // The flag tells request why the transfer failed. The FAIL answer ends the transfer, whereas
    // "can't seek" would let libcurl look for another way to rewind.
    static_cast<Upload*>(userdata)->rewind_refused = true;
    return CURL_SEEKFUNC_FAIL;
}

} // namespace

SendGridClient::SendGridClient(ClientConfig config)
    : m_log(get_logger("vonnel_app.services.sendgrid.client")), m_config(std::move(config)) {
    // libcurl's global set-up has to be done before the first handle is created.
    CurlGlobal::ensure_initialized();
    if (m_config.base_url != QLatin1String(ClientConfig::DEFAULT_BASE_URL) &&
        !ClientConfig::is_acceptable_base_url(m_config.base_url)) {
        // The key goes to SendGrid or to a test server on this computer, whoever set the address.
        m_log->warn("Ignoring the configured SendGrid base URL: only a loopback address (http or https) is "
                    "accepted");
        m_config.base_url = QString::fromLatin1(ClientConfig::DEFAULT_BASE_URL);
    }
    while (m_config.base_url.endsWith(QLatin1Char('/')))
        m_config.base_url.chop(1);
    m_log->info("SendGrid client initialized");
}

SendGridClient::~SendGridClient() {
    close();
    for (void* h : m_idle)
        curl_easy_cleanup(static_cast<CURL*>(h));
}

// Looks only at the form of the key, without a request. Whether SendGrid accepts it shows in
// test_connection, as a 401 if not.
bool SendGridClient::is_configured() const {
    return !m_config.api_key.isEmpty() && m_config.api_key.startsWith(QLatin1String(API_KEY_PREFIX));
}

void* SendGridClient::acquireHandle() {
    {
        std::lock_guard lock(m_mutex);
        // Marks the client as used, so that close has something to report.
        m_open = true;
        if (!m_idle.empty()) {
            // The handle given back last is taken first, as its connection is the likeliest to be
            // still open.
            void* h = m_idle.back();
            m_idle.pop_back();
            return h;
        }
    }
    // Made outside the lock, so the pool grows to as many handles as there were requests at one
    // time. The result may be null, which request checks.
    return curl_easy_init();
}

// A handle that comes back after close joins the pool again and is freed by the next close or by
// the destructor.
void SendGridClient::releaseHandle(void* handle) {
    std::lock_guard lock(m_mutex);
    m_idle.push_back(handle);
}

// Returns any answer that arrived, 4xx and 5xx included, and throws only when the transfer itself
// failed. A POST with a null body is sent with an empty one.
HttpResponse SendGridClient::request(const char* method, const QString& path, const QByteArray* body) {
    CURL* curl = static_cast<CURL*>(acquireHandle());
    if (!curl)
        throw RequestError(RequestError::Kind::Connection, QStringLiteral("could not create an HTTP handle"));
    // Gives the handle back on every way out, the throw below included. It is set up after the
    // null check, so a null handle never enters the pool.
    struct Release {
        SendGridClient* client;
        CURL* curl;
        ~Release() { client->releaseHandle(curl); }
    } release{this, curl};
    // Reset keeps the handle's open connections.
    curl_easy_reset(curl);

    const QByteArray url = (m_config.base_url + path).toUtf8();
    const QByteArray auth = "Authorization: Bearer " + m_config.api_key.toUtf8();
    // libcurl copies the URL string but not this list, so the list must outlive the transfer.
    std::unique_ptr<curl_slist, SListDeleter> headers;
    curl_slist* list = nullptr;
    list = curl_slist_append(list, auth.constData());
    list = curl_slist_append(list, "Content-Type: application/json");
    // A name with no value removes the header. Otherwise libcurl may announce a larger body with
    // "Expect: 100-continue" and wait for an answer before sending it.
    list = curl_slist_append(list, "Expect:");
    headers.reset(list);

    HttpResponse response;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would not go together with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(m_config.timeout));
    // The answer must be complete within the time-out too (the requests and answers are small).
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(m_config.timeout));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    const QByteArray empty;
    Upload upload{body ? body : &empty};
    if (qstrcmp(method, "POST") == 0) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The size is given up front, since the body comes through readBody and libcurl could not
        // know its length otherwise.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(upload.data->size()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, refuseRewind);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &upload);
    } else if (qstrcmp(method, "GET") != 0) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    }

    CURLcode rc = CURLE_OK;
    {
        // The guard gets the address of the offset, so it can see how far the body has gone while
        // the transfer runs. Its scope covers just the transfer.
        const CurlStopBeforeBody stop(curl, &upload.offset);
        rc = curl_easy_perform(curl);
    }
    // The handle outlives this call in the pool: drop pointers to this frame.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    // Only the handle forgets the buffer; its text is still there for curl_error_detail below.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
        QString description = QString::fromUtf8(curl_easy_strerror(rc));
        if (const QString detail = curl_error_detail(curl, rc, errbuf); !detail.isEmpty())
            description += QStringLiteral(": ") + detail;
        // Once the body went out the peer may have acted on it, whatever cut the answer off. A write that failed
        // left the body short of its length, and the peer acts on no part of a request.
        const bool mayHaveArrived = upload.rewind_refused || (upload.offset > 0 && rc != CURLE_SEND_ERROR);
        // Replaces libcurl's text, which would speak of the failed rewind and not of the lost
        // connection behind it.
        if (upload.rewind_refused)
            description = QStringLiteral("the connection was lost after the request went out");
        throw RequestError(rc == CURLE_OPERATION_TIMEDOUT ? RequestError::Kind::Timeout
                                                          : RequestError::Kind::Connection,
                           description, 0, mayHaveArrived);
    }
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    response.status_code = int(code);
    return response;
}

// Reports each outcome as a flag and a message and lets no RequestError out. A key of the wrong
// form is turned down before any request is made.
std::pair<bool, QString> SendGridClient::test_connection() {
    if (!is_configured())
        return {false, QStringLiteral("API key not configured or invalid format")};
    try {
        const HttpResponse r = request("GET", QStringLiteral("/user/profile"));
        if (r.status_code == 200) {
            m_log->info("SendGrid connection test successful");
            return {true, QStringLiteral("Connection successful")};
        }
        // Told apart from the other statuses because the key is at fault here and not the service.
        if (r.status_code == 401) {
            m_log->warn("SendGrid authentication failed");
            return {false, QStringLiteral("Authentication failed - invalid API key")};
        }
        m_log->warn("SendGrid connection test failed: {}", r.status_code);
        return {false, QStringLiteral("API returned status ") + QString::number(r.status_code)};
    } catch (const RequestError& e) {
        if (e.is_timeout()) {
            m_log->error("SendGrid connection timeout");
            return {false, QStringLiteral("Connection timeout")};
        }
        m_log->error("SendGrid connection error: {}", e.description());
        return {false, QStringLiteral("Connection error: ") + e.description()};
    }
}

// The caller must check the status code, since a refused mail is returned like an accepted one. On
// a RequestError, may_have_arrived tells whether sending again could deliver the mail twice.
HttpResponse SendGridClient::send_mail(const OrderedJson& payload) {
    const QByteArray body = JsonWriter::dumps(payload).toUtf8();
    return request("POST", QStringLiteral("/mail/send"), &body);
}

QList<QJsonObject> SendGridClient::getList(const QString& path) {
    const HttpResponse r = request("GET", path);
    // Checked before parsing, so an error answer with a JSON body is reported by its status and
    // not as a bad list.
    if (r.status_code >= 400)
        throw RequestError(RequestError::Kind::HttpStatus,
                           QStringLiteral("%1 error for %2").arg(r.status_code).arg(path), r.status_code);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        throw RequestError(RequestError::Kind::InvalidBody, QStringLiteral("answer of %1 is not a JSON list").arg(path),
                           r.status_code);
    QList<QJsonObject> out;
    // An element that is not an object becomes an empty object, so the result is as long as the
    // list received.
    for (const QJsonValue& v : doc.array())
        out.append(v.toObject());
    return out;
}

QList<QJsonObject> SendGridClient::get_suppression_bounces() {
    return getList(QStringLiteral("/suppression/bounces"));
}

QList<QJsonObject> SendGridClient::get_suppression_unsubscribes() {
    return getList(QStringLiteral("/suppression/unsubscribes"));
}

std::pair<bool, QJsonObject> SendGridClient::get_subscription_tracking_status() {
    return _get_mail_setting_status(QStringLiteral("subscription"));
}

std::pair<bool, QJsonObject> SendGridClient::get_click_tracking_status() {
    return _get_mail_setting_status(QStringLiteral("click"));
}

std::pair<bool, QJsonObject> SendGridClient::get_open_tracking_status() {
    return _get_mail_setting_status(QStringLiteral("open"));
}

// False stands both for a setting that is off and for one that could not be read; each failure
// comes with an empty object, and the log names its cause.
std::pair<bool, QJsonObject> SendGridClient::_get_mail_setting_status(const QString& setting_name) {
    try {
        const HttpResponse r = request("GET", QStringLiteral("/tracking_settings/") + setting_name);
        if (r.status_code != 200) {
            m_log->warn("Failed to get {} status: {} - {}", setting_name, r.status_code, r.text());
            return {false, QJsonObject()};
        }
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(r.body, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            m_log->error("Error checking {}: {}", setting_name,
                         err.error != QJsonParseError::NoError ? err.errorString()
                                                               : QStringLiteral("answer is not a JSON object"));
            return {false, QJsonObject()};
        }
        const QJsonObject settings = doc.object();
        // A missing "enabled", or one that is not a boolean, counts as off.
        const bool enabled = settings.value(QLatin1String("enabled")).toBool(false);
        m_log->info("SendGrid {} status: {} (data: {})", setting_name, enabled ? "enabled" : "disabled",
                    JsonWriter::dumps(QJsonValue(settings)));
        return {enabled, settings};
    } catch (const RequestError& e) {
        m_log->error("Error checking {}: {}", setting_name, e.description());
        return {false, QJsonObject()};
    }
}

// The client can be used again afterwards: the next request makes a new handle. Handles in use are
// not in the pool, so running transfers are not touched.
void SendGridClient::close() {
    std::vector<void*> handles;
    bool wasOpen = false;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock and freed after it, so that closing connections does not hold
        // up other threads.
        handles.swap(m_idle);
        wasOpen = m_open;
        m_open = false;
    }
    for (void* h : handles)
        curl_easy_cleanup(static_cast<CURL*>(h));
    // Logged only if a handle was asked for since the last close, so the destructor's call after
    // an explicit close stays silent.
    if (wasOpen)
        m_log->info("SendGrid client closed");
}

} // namespace vonnel
