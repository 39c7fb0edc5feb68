#pragma once

#include "services/sendgrid/client_config.h"
#include "services/sendgrid/http_response.h"
#include "utils/logging.h"
#include "utils/ordered_json.h"

#include <QJsonObject>
#include <QList>
#include <mutex>
#include <utility>
#include <vector>

namespace vonnel {

// The door to the SendGrid v3 web API. Every request carries the bearer key and the configured time-out.
// Safe to use from several threads at once: each request borrows its own libcurl handle from a pool,
// and the handles keep their connections open between requests until close().
class SendGridClient {
public:
    static constexpr const char* API_KEY_PREFIX = "SG.";

    explicit SendGridClient(ClientConfig config);
    ~SendGridClient(); // closes, as leaving a scope does
    SendGridClient(const SendGridClient&) = delete;
    SendGridClient& operator=(const SendGridClient&) = delete;

    const ClientConfig& config() const { return m_config; }
    bool is_configured() const;

    std::pair<bool, QString> test_connection();
    // The answer whatever its status; throws RequestError when no answer came.
    HttpResponse send_mail(const OrderedJson& payload);
    // Throw RequestError on a failed request, a status of 400 or above, or a body that is not a JSON list.
    QList<QJsonObject> get_suppression_bounces();
    QList<QJsonObject> get_suppression_unsubscribes();
    std::pair<bool, QJsonObject> get_subscription_tracking_status();
    std::pair<bool, QJsonObject> get_click_tracking_status();
    std::pair<bool, QJsonObject> get_open_tracking_status();
    std::pair<bool, QJsonObject> _get_mail_setting_status(const QString& setting_name);
    void close();

    // GET or POST below the base URL; throws RequestError when no answer came.
    HttpResponse request(const char* method, const QString& path, const QByteArray* body = nullptr);

private:
    void* acquireHandle();
    void releaseHandle(void* handle);
    QList<QJsonObject> getList(const QString& path);

    Logger m_log;
    ClientConfig m_config;
    std::mutex m_mutex;
    std::vector<void*> m_idle; // CURL* handles not in use
    bool m_open = true;
};

} // namespace vonnel
