/*
 * Turns one EmailMessage into a SendGrid v3 mail-send body, sends it through the shared client and
 * maps the outcome to a SendResult. send() checks the addresses first, builds the payload, then
 * sorts the outcome: a RequestError means no usable answer came, otherwise the status code
 * decides. Refusals go through _parse_error and providerWords, so the user sees SendGrid's own
 * explanation where there is one. The flags temporary, unreached and in_doubt and the retry delay
 * tell the caller what is known about sending the message again.
 */
#include "services/sendgrid/email_sender.h"

#include "services/sender_support.h"
#include "services/sendgrid/request_error.h"
#include "utils/json_writer.h"

#include <QDateTime>
#include <algorithm>

namespace vonnel {

EmailSender::EmailSender(std::shared_ptr<SendGridClient> client)
    : m_log(get_logger("vonnel_app.services.sendgrid.sender")), m_client(std::move(client)) {
    m_log->info("EmailSender initialized");
}

// Builds the body for exactly one recipient. The v3 API takes both "personalizations" and "to" as
// lists, so each is an array of one element. Optional parts are left out when empty rather than
// sent as empty values.
OrderedJson EmailSender::_build_payload(const EmailMessage& message) const {
    OrderedJson to = OrderedJson::object();
    to.insert(QStringLiteral("email"), message.to_email);
    if (message.to_name && !message.to_name->isEmpty())
        to.insert(QStringLiteral("name"), *message.to_name);

    OrderedJson personalization = OrderedJson::object();
    personalization.insert(QStringLiteral("to"), OrderedJson::Array{to});
    if (!message.personalizations.isEmpty()) {
        OrderedJson substitutions = OrderedJson::object();
        // The braces are added here, so message.personalizations holds bare token names: the token
        // first_name becomes the key {{first_name}}, which must match the text in the subject and
        // content exactly.
        for (const auto& [token, value] : message.personalizations)
            substitutions.insert(QStringLiteral("{{") + token + QStringLiteral("}}"), value);
        personalization.insert(QStringLiteral("substitutions"), substitutions);
    }
    personalization.insert(QStringLiteral("subject"), message.subject);

    OrderedJson from = OrderedJson::object();
    from.insert(QStringLiteral("email"), message.from_email);
    from.insert(QStringLiteral("name"), message.from_name);

    OrderedJson content = OrderedJson::array();
    // SendGrid requires text/plain to come before text/html in the content list, so the plain part
    // has to be appended first.
    if (message.plain_content && !message.plain_content->isEmpty()) {
        OrderedJson plain = OrderedJson::object();
        plain.insert(QStringLiteral("type"), "text/plain");
        plain.insert(QStringLiteral("value"), *message.plain_content);
        content.append(plain);
    }
    OrderedJson html = OrderedJson::object();
    html.insert(QStringLiteral("type"), "text/html");
    html.insert(QStringLiteral("value"), message.html_content);
    content.append(html);

    OrderedJson payload = OrderedJson::object();
    payload.insert(QStringLiteral("personalizations"), OrderedJson::Array{personalization});
    payload.insert(QStringLiteral("from"), from);
    payload.insert(QStringLiteral("content"), content);
    if (message.reply_to && !message.reply_to->isEmpty()) {
        OrderedJson replyTo = OrderedJson::object();
        replyTo.insert(QStringLiteral("email"), *message.reply_to);
        payload.insert(QStringLiteral("reply_to"), replyTo);
    }
    if (!message.headers.isEmpty()) {
        OrderedJson headers = OrderedJson::object();
        for (const auto& [name, value] : message.headers)
            headers.insert(name, value);
        payload.insert(QStringLiteral("headers"), headers);
    }
    return payload;
}

// A parsed body can be any JSON value, not just an object, which is why providerWords tests
// isObject() before it looks up a key.
OrderedJson EmailSender::_parse_error(const HttpResponse& response) {
    if (auto parsed = OrderedJson::parse(response.body))
        return *parsed;
    OrderedJson raw = OrderedJson::object();
    raw.insert(QStringLiteral("raw"), response.text());
    return raw;
}

namespace {

// What the provider said about a refusal, in its words: the "message" of each of its errors (after the field it
// names), or a short text body. Empty when the body says nothing readable.
QString providerWords(const OrderedJson& body) {
    QStringList said;
    // An "errors" array takes precedence, even when none of its entries is readable; "raw" is
    // looked at only without such an array. An entry with field "from.email" and message "Invalid
    // address" gives "from.email: Invalid address", and several entries are joined with "; ".
    const OrderedJson* errors = body.isObject() ? body.find(QStringLiteral("errors")) : nullptr;
    if (errors && errors->isArray()) {
        for (const OrderedJson& e : errors->toArray()) {
            if (!e.isObject())
                continue;
            const OrderedJson* message = e.find(QStringLiteral("message"));
            if (!message || !message->isString() || message->toString().trimmed().isEmpty())
                continue;
            const OrderedJson* field = e.find(QStringLiteral("field"));
            const QString fieldName = field && field->isString() ? field->toString().trimmed() : QString();
            said << (fieldName.isEmpty() ? message->toString().simplified()
                                         : fieldName + QStringLiteral(": ") + message->toString().simplified());
        }
    } else if (const OrderedJson* raw = body.isObject() ? body.find(QStringLiteral("raw")) : nullptr;
               raw && raw->isString() && !raw->toString().contains(QLatin1Char('<'))) {
        said << raw->toString().simplified(); // a markup page is no answer to show
    }
    QString text = said.join(QStringLiteral("; "));
    // The cut keeps 297 characters and adds three dots, so the result is at most 300 long.
    if (text.size() > 300)
        text = text.left(297) + QStringLiteral("...");
    return text;
}

// The wait an answer asks for in its Retry-After header: a number of seconds or an HTTP date. None when absent
// or unreadable.
std::optional<double> retryAfterOf(const HttpResponse& response) {
    const std::optional<QByteArray> header = response.header("Retry-After");
    if (!header)
        return std::nullopt;
    const QString value = QString::fromLatin1(header->trimmed());
    bool number = false;
    const double seconds = value.toDouble(&number);
    // A plain number is final: "120" gives 120.0, while "-5" gives none and is not tried as a
    // date.
    if (number)
        return seconds >= 0 ? std::optional<double>(seconds) : std::nullopt;
    // An HTTP date names its zone "GMT", which the e-mail date form writes as an offset.
    QString date = value;
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QStringLiteral(" +0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    // A date already past gives 0 rather than a negative wait; one 90 seconds ahead gives about
    // 90.
    return double(std::max<qint64>(0, DateTime::now().secsTo(DateTime::fromQDateTime(at))));
}

// The fixed text, then what the provider said, when it said something.
QString withProviderWords(const QString& text, const QString& words) {
    return words.isEmpty() ? text : text + QStringLiteral(" (SendGrid says: ") + words + QLatin1Char(')');
}

} // namespace

SendResult EmailSender::send(const EmailMessage& message) {
    // A message refused here returns before the payload is built, so no request is made for it.
    if (std::optional<SendResult> refused = check_message_addresses(*this, message, m_log))
        return *refused;
    const OrderedJson payload = _build_payload(message);
    HttpResponse response;
    try {
        response = m_client->send_mail(payload);
    } catch (const RequestError& e) {
        // Tested before the plain timeout because a timeout can fall on either side of the request
        // going out. Once it went out, SendGrid may have accepted the message, so in_doubt is set:
        // sending again could deliver it twice.
        if (e.may_have_arrived()) {
            m_log->error("SendGrid gave no answer after the request went out: {}", e.description());
            SendResult result = SendResult::failure_result(
                e.is_timeout() ? SendStatus::TIMEOUT : SendStatus::FAILED,
                QStringLiteral("No answer from SendGrid after the message went out (%1): it may have been accepted")
                    .arg(e.is_timeout() ? QStringLiteral("timeout") : e.description()));
            result.in_doubt = true;
            return result;
        }
        // Here the timeout came before the message could have arrived, so in_doubt is not set.
        if (e.is_timeout()) {
            m_log->error("SendGrid request timeout");
            return SendResult::failure_result(SendStatus::TIMEOUT,
                                              QStringLiteral("Request timeout - check network connection"));
        }
        m_log->error("SendGrid request failed: {}", e.description());
        // The request never reached SendGrid: nothing went out, and the line may be back after a back-off.
        SendResult result =
            SendResult::failure_result(SendStatus::FAILED, QStringLiteral("Network error: ") + e.description());
        result.temporary = true;
        result.unreached = true;
        return result;
    }

    switch (response.status_code) {
    case 202: {
        // An id the provider did not return stays absent rather than becoming a placeholder.
        std::optional<QString> messageId;
        // A missing or empty header leaves messageId unset, and the send still counts as a
        // success.
        if (auto header = response.header("X-Message-Id"); header && !header->isEmpty())
            messageId = QString::fromUtf8(*header);
        m_log->info("Email sent successfully to {}, message_id={}", message.to_email,
                    messageId.value_or(QStringLiteral("None")));
        return SendResult::success_result(messageId, 202);
    }
    case 400: {
        const OrderedJson body = _parse_error(response);
        const QString text = JsonWriter::dumps(body);
        m_log->warn("SendGrid validation error: {}", text);
        const QString words = providerWords(body);
        // The user sees SendGrid's words if there are any, otherwise the whole body as JSON text.
        // The body also goes into the result, so the details survive even when the text was
        // shortened.
        return SendResult::failure_result(SendStatus::INVALID_REQUEST,
                                          QStringLiteral("Validation error: ") + (words.isEmpty() ? text : words), 400,
                                          body);
    }
    case 401: {
        m_log->error("SendGrid authentication failed");
        const QString words = providerWords(_parse_error(response));
        // Shares the status UNAUTHORIZED with 403; the code passed along, 401 or 403, and the text
        // tell a rejected key from one without the right to send.
        return SendResult::failure_result(
            SendStatus::UNAUTHORIZED, withProviderWords(QStringLiteral("Authentication failed - check API key"), words),
            401);
    }
    case 403: {
        // The key is known but lacks the right to send: every recipient would meet the same refusal.
        m_log->error("SendGrid refused the key the right to send");
        const QString words = providerWords(_parse_error(response));
        return SendResult::failure_result(
            SendStatus::UNAUTHORIZED,
            withProviderWords(QStringLiteral("Access denied - the API key may not send mail"), words), 403);
    }
    case 429: {
        m_log->warn("SendGrid rate limit exceeded");
        const QString words = providerWords(_parse_error(response));
        SendResult result = SendResult::failure_result(
            SendStatus::RATE_LIMITED, withProviderWords(QStringLiteral("Rate limit exceeded - try again later"), words),
            429);
        // Stays empty when SendGrid sent no readable Retry-After, so a caller needs a wait of its
        // own for that case.
        result.retry_after_seconds = retryAfterOf(response);
        return result;
    }
    // Takes every other status, including 2xx codes other than 202, which are treated as failures
    // too.
    default: {
        m_log->error("SendGrid API error: {}", response.status_code);
        const OrderedJson body = _parse_error(response);
        const QString words = providerWords(body);
        SendResult result =
            SendResult::failure_result(SendStatus::FAILED,
                                       QStringLiteral("API error: ") + QString::number(response.status_code) +
                                           (words.isEmpty() ? QString() : QStringLiteral(": ") + words),
                                       response.status_code, body);
        // The service itself could not take the message now ("Service temporarily unavailable; please retry"):
        // the same message may go later, as after a 429. 501 (not implemented) and 505 would never change.
        if (response.status_code >= 500 && response.status_code != 501 && response.status_code != 505) {
            // For example, a 503 with Retry-After "120" is marked temporary with a wait of 120
            // seconds, while a 404 or a 501 stays a plain FAILED with neither set.
            result.temporary = true;
            result.retry_after_seconds = retryAfterOf(response);
        }
        return result;
    }
    }
}

SendResult EmailSender::send_test_email(const QString& to_email, const QString& from_email, const QString& from_name) {
    const EmailMessage message = test_email_message(to_email, from_email, from_name, QStringLiteral("email"));
    // Goes through send(), so a test message meets the same address check and error mapping as a
    // real one.
    return send(message);
}

bool EmailSender::is_subscription_tracking_enabled() {
    // The client returns a pair; only its first half, the flag, is passed on, so a caller cannot
    // see the second half here.
    return m_client->get_subscription_tracking_status().first;
}

} // namespace vonnel
