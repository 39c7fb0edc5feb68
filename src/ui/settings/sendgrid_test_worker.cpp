/*
 * Checks a SendGrid key by connecting with it and, if that works, reads three tracking settings
 * into one Result. test() does the work on the calling thread and turns exceptions into an
 * unexpected Result; run() calls it with the key kept since construction, logs unexpected errors
 * only and emits finished.
 */
#include "ui/settings/sendgrid_test_worker.h"

#include "services/sendgrid/sendgrid_client.h"
#include "ui/settings/secret_redaction.h"
#include "utils/logging.h"

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.settings.sendgrid_test_worker");
    return l;
}

// A 200 answer always carries the setting; no object means the read failed, which tells nothing.
TrackingState stateOf(const std::pair<bool, QJsonObject>& answer) {
    // The object is looked at before the flag: false with an empty object is undetermined, false
    // with a filled one is off.
    if (answer.second.isEmpty())
        return TrackingState::UNDETERMINED;
    return answer.first ? TrackingState::ON : TrackingState::OFF;
}

} // namespace

SendGridTestWorker::SendGridTestWorker(QString api_key) : m_apiKey(std::move(api_key)) {
    // Registered once per process so that a queued connection can carry the Result to the page's
    // thread.
    static const int id = qRegisterMetaType<vonnel::SendGridTestWorker::Result>();
    Q_UNUSED(id);
}

SendGridTestWorker::Result SendGridTestWorker::test(const QString& api_key) {
    Result result;
    try {
        ClientConfig config;
        config.api_key = api_key;
        SendGridClient client(config);
        const auto [ok, message] = client.test_connection();
        if (!ok) {
            result.message = message;
            client.close();
            return result;
        }
        result.connected = true;
        result.subscription = stateOf(client.get_subscription_tracking_status());
        result.click = stateOf(client.get_click_tracking_status());
        result.open = stateOf(client.get_open_tracking_status());
        client.close();
    } catch (const std::exception& e) {
        // Starts again from a blank Result: if the click read throws after the subscription read,
        // connected and the subscription state already set are dropped, not shown beside the
        // error.
        result = Result();
        result.unexpected = true;
        result.message = QString::fromUtf8(e.what());
    } catch (...) {
        result = Result();
        result.unexpected = true;
        result.message = QStringLiteral("unexpected error");
    }
    result.message = redact_secrets(result.message, {api_key});
    return result;
}

void SendGridTestWorker::run() {
    const Result result = test(m_apiKey);
    if (result.unexpected)
        logger()->error("SendGrid connection test failed: {}", result.message);
    emit finished(result);
}

} // namespace vonnel
