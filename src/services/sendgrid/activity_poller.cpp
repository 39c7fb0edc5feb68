/*
 * Asks the Email Activity endpoint for messages over one curl handle and turns the answers into
 * records shaped like webhook events. The polls check their input and build a query, then
 * _make_request sends it, judges the HTTP status and passes each message object to _parse_message.
 * Converting is a separate static step that the caller runs on the parsed messages. It builds
 * event ids from the message's own data, not from the time of the poll, so that an event seen
 * again can be recognised. After close() the handle is gone and a request ends in an error text.
 */
#include "services/sendgrid/activity_poller.h"

#include "models/subscriber.h"
#include "services/curl_global.h"
#include "services/sendgrid/event_sync.h"
#include "services/sendgrid/sendgrid_client.h"
#include "utils/invalid_argument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>
#include <cmath>
#include <curl/curl.h>
#include <memory>

namespace vonnel {

namespace {

// The order matters: a 403 shows the first three lines, a 400 that speaks of authorization shows
// all four.
const QStringList& accessDeniedLines() {
    static const QStringList lines = {QStringLiteral("Activity API access denied. This API requires:"),
                                      QStringLiteral("- SendGrid Essentials/Pro with 'Email Activity Feed' add-on, OR"),
                                      QStringLiteral("- SendGrid Premier plan"),
                                      QStringLiteral("Free tier does not include Activity API access.")};
    return lines;
}

// curl may call this many times for one answer, each time with the next piece. Returning another
// number than the bytes given would make curl abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(data, qsizetype(size * count));
    return size * count;
}

struct SListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl calls this again and again during a transfer, also while no data flows; a nonzero answer
// ends the transfer with an error code. An unset function means go on, so a poller works without
// set_abort_check.
int abortCheck(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* shouldAbort = static_cast<const std::function<bool()>*>(userdata);
    return *shouldAbort && (*shouldAbort)() ? 1 : 0;
}

double nowSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// A number as the event id shows it: whole numbers without a fraction.
QString numberText(double v) {
    // A double holds whole numbers exactly up to 2^53, about 9.007e15, so below this bound the
    // cast loses nothing: 1700000000.0 becomes "1700000000". Other values get 17 significant
    // digits, enough to tell any two doubles apart.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 17);
}

// These texts become part of event ids, so changing one, even "True" or "None", would give an
// event already stored a new id.
QString jsonText(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return numberText(v.toDouble());
    if (v.isBool())
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.isUndefined() || v.isNull())
        return QStringLiteral("None");
    return QString::fromUtf8(QJsonDocument(v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
                                 .toJson(QJsonDocument::Compact));
}

// Text that does not parse gives nothing instead of an invalid time. Qt takes a time without an
// offset as local time.
std::optional<QDateTime> parseIso(QString text) {
    text.replace(QLatin1Char('Z'), QStringLiteral("+00:00"));
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

// A status not named here counts as "processed", so the answer is never empty and each message has
// a type to compare its events with.
QString statusEventType(const QString& status) {
    const QString s = status.toLower();
    if (s == QLatin1String("delivered"))
        return QStringLiteral("delivered");
    if (s == QLatin1String("not_delivered"))
        return QStringLiteral("dropped");
    if (s == QLatin1String("bounce") || s == QLatin1String("open") || s == QLatin1String("click"))
        return s;
    return QStringLiteral("processed");
}

// The status record's type that a listed event of this name can stand for: a bounce is what "not delivered"
// tells as well as a drop. Empty for events no status names.
QString statusTypeOf(const QString& name, const QString& statusType) {
    // The message's status decides which name both kinds share: under "bounce" a listed "dropped"
    // also reads as "bounce", under any other type a listed "bounce" reads as "dropped".
    if (name == QLatin1String("bounce") || name == QLatin1String("dropped"))
        return statusType == QLatin1String("bounce") ? QStringLiteral("bounce") : QStringLiteral("dropped");
    if (name == QLatin1String("processed") || name == QLatin1String("delivered") || name == QLatin1String("open") ||
        name == QLatin1String("click"))
        return name;
    return {};
}

// Whether one of the message's listed events is the event its status record would stand for.
bool listsStatusEvent(const ActivityMessage& m, const QString& statusType) {
    for (const QJsonObject& e : m.events)
        if (statusTypeOf(e.value(QLatin1String("event_name")).toString(), statusType) == statusType)
            return true;
    return false;
}

} // namespace

// The key and the address are copied, so the client need not outlive the poller. Of the configured
// base URL only the scheme and host part remain; its path, query and fragment are replaced. If
// curl gives no handle, the constructor still succeeds and the first request reports the error.
ActivityPoller::ActivityPoller(const SendGridClient& client, int timeout_seconds)
    : m_log(get_logger("vonnel_app.services.sendgrid.activity_poller")), m_apiKey(client.config().api_key),
      m_timeout(timeout_seconds) {
    CurlGlobal::ensure_initialized();
    QUrl base(client.config().base_url);
    base.setPath(QStringLiteral("/v3/messages"));
    base.setQuery(QString());
    base.setFragment(QString());
    m_activityUrl = base.toString();
    m_curl = curl_easy_init();
    m_log->debug("ActivityPoller initialized");
}

ActivityPoller::~ActivityPoller() {
    close();
}

void ActivityPoller::close() {
    // The null check lets the destructor run after an explicit close() without freeing the handle
    // twice.
    if (m_curl) {
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
        m_curl = nullptr;
    }
}

// The validator reports by throwing; the exception ends here, so the polls can answer with an
// error text. Quotes and backslashes are refused on top of that, because the address is put
// between double quotes in the query and either character could change where that string ends.
std::optional<QString> ActivityPoller::checkAddress(const QString& address) {
    try {
        Subscriber::validate_email(address);
    } catch (const InvalidArgument&) {
        return QStringLiteral("Invalid sender address: ") + address;
    }
    if (address.contains(QLatin1Char('"')) || address.contains(QLatin1Char('\\')))
        return QStringLiteral("Invalid sender address: ") + address;
    return std::nullopt;
}

// The given addresses are joined with AND, and with neither the request carries no query at all.
// The first bad address ends the poll before anything is sent.
PollResult ActivityPoller::poll_recent_activity(int limit, const std::optional<QString>& from_email,
                                                const std::optional<QString>& to_email) {
    QStringList conditions;
    for (const auto& [key, address] : {std::pair{"from_email", from_email}, std::pair{"to_email", to_email}}) {
        if (!address)
            continue;
        if (auto bad = checkAddress(*address)) {
            PollResult r;
            r.errors << *bad;
            return r;
        }
        conditions << QStringLiteral("%1=\"%2\"").arg(QLatin1String(key), *address);
    }
    return _make_request(
        limit, conditions.isEmpty() ? std::nullopt : std::optional<QString>(conditions.join(QStringLiteral(" AND "))));
}

PollResult ActivityPoller::poll_campaign_activity(const QString& from_email, const std::optional<QDateTime>& since,
                                                  int limit) {
    if (auto bad = checkAddress(from_email)) {
        m_log->error("Refusing to poll: {}", *bad);
        PollResult r;
        r.errors << *bad;
        return r;
    }
    // Only the calendar date goes into the query, read in the time zone that since carries. A
    // since of 15:30 therefore also brings messages from earlier that day, and the caller must
    // expect to see some again.
    const QDateTime start = since ? *since : QDateTime::currentDateTimeUtc().addSecs(-24 * 3600);
    const QString since_str = start.date().toString(QStringLiteral("yyyy-MM-dd"));
    const QString query =
        QStringLiteral("from_email=\"%1\" AND last_event_time BETWEEN TIMESTAMP \"%2\" AND TIMESTAMP \"2099-12-31\"")
            .arg(from_email, since_str);
    return _make_request(limit, query);
}

// The id is checked for the same two characters as an address, since it too is placed between
// quotes. With a limit of 1, has_more is true whenever the API returns the message, so it tells
// nothing about further ones.
PollResult ActivityPoller::poll_message_events(const QString& msg_id) {
    if (msg_id.contains(QLatin1Char('"')) || msg_id.contains(QLatin1Char('\\'))) {
        PollResult r;
        r.errors << QStringLiteral("Invalid message id: ") + msg_id;
        return r;
    }
    return _make_request(1, QStringLiteral("msg_id=\"%1\"").arg(msg_id));
}

// Blocks the calling thread until the answer, an abort or the time-out. The handle is shared by
// all requests of this poller, so two threads must not poll with it at once. A limit above
// MAX_LIMIT is cut: 5000 asks for 1000.
PollResult ActivityPoller::_make_request(int limit, const std::optional<QString>& query) {
    PollResult result;
    const int sentLimit = std::min(limit, MAX_LIMIT);
    // Returns a copy of result as it stands, so a flag such as access_denied must be set before
    // this is called.
    auto fail = [&](const QString& text, bool warning = false) {
        if (warning)
            m_log->warn("{}", text);
        else
            m_log->error("{}", text);
        result.errors << text;
        return result;
    };
    if (!m_curl)
        return fail(QStringLiteral("Request failed: the poller is closed"));

    // The whole value is percent-encoded: an address or id never reaches the URL as it was typed.
    QByteArray url = m_activityUrl.toUtf8() + "?limit=" + QByteArray::number(sentLimit);
    if (query)
        url += "&query=" + QUrl::toPercentEncoding(*query);

    CURL* curl = static_cast<CURL*>(m_curl);
    // Clears the options of the previous request but keeps open connections, which a later poll
    // can then reuse.
    curl_easy_reset(curl);
    const QByteArray auth = "Authorization: Bearer " + m_apiKey.toUtf8();
    curl_slist* list = nullptr;
    list = curl_slist_append(list, auth.constData());
    list = curl_slist_append(list, "Content-Type: application/json");
    // curl stores just the pointer to this list, so it must live until the transfer is over; the
    // owner then frees it on every return below.
    std::unique_ptr<curl_slist, SListDeleter> headers(list);
    QByteArray body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Keeps a configured base URL from opening another kind of address, such as a local file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this curl may use signals for its time-outs, which does not suit a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(m_timeout));
    // This limit covers the whole transfer including the connection, so the two time-outs do not
    // add up.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(m_timeout));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // curl calls the progress function only when this is switched off, so without it the abort
    // check would never run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_shouldAbort);
    const CURLcode rc = curl_easy_perform(curl);
    // The handle outlives this call, the header list and errbuf do not, so their pointers are
    // taken out of it. The text in errbuf stays readable for the error below.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return fail(QStringLiteral("Request timed out"));
    if (rc != CURLE_OK) {
        QString text = QString::fromUtf8(curl_easy_strerror(rc));
        if (const QString detail = curl_error_detail(curl, rc, errbuf); !detail.isEmpty())
            text += QStringLiteral(": ") + detail;
        return fail(QStringLiteral("Request failed: ") + text);
    }
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    const QString bodyText = QString::fromUtf8(body);

    if (code == 200) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            return fail(QStringLiteral("Request failed: ") + (err.error != QJsonParseError::NoError
                                                                  ? err.errorString()
                                                                  : QStringLiteral("the answer is not a JSON object")));
        // A missing or null list counts as no messages; any other type than a list is a failure.
        const QJsonValue messages = doc.object().value(QLatin1String("messages"));
        if (!messages.isUndefined() && !messages.isNull() && !messages.isArray())
            return fail(QStringLiteral("Request failed: \"messages\" is not a list"));
        const QJsonArray array = messages.toArray();
        for (const QJsonValue& v : array) {
            // One unreadable message is logged and left out, and the rest of the answer is kept.
            if (auto m = v.isObject() ? _parse_message(v.toObject()) : std::nullopt)
                result.messages.push_back(std::move(*m));
            else
                m_log->warn("Failed to parse message: {}", jsonText(v));
        }
        result.total_count = int(result.messages.size());
        // Compares what the API sent, not what could be parsed: with a limit of 100, 100 entries
        // of which 2 are unreadable give a total_count of 98 and has_more true.
        result.has_more = array.size() >= sentLimit;
        m_log->info("Polled {} messages from Activity API", result.total_count);
        return result;
    }
    if (code == 401)
        return fail(QStringLiteral("Authentication failed - check API key"));
    if (code == 403) {
        result.access_denied = true;
        return fail(accessDeniedLines().mid(0, 3).join(QLatin1Char('\n')));
    }
    if (code == 429)
        return fail(QStringLiteral("Rate limited - try again later"), true);
    if (code == 400) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
        // A body that is not a JSON object, or whose list holds anything but objects, falls
        // through to the last return, which shows it raw.
        if (err.error == QJsonParseError::NoError && doc.isObject()) {
            const QJsonArray errors = doc.object().value(QLatin1String("errors")).toArray();
            QStringList texts;
            bool objects = true;
            for (const QJsonValue& e : errors) {
                if (!e.isObject()) {
                    objects = false;
                    break;
                }
                texts << e.toObject().value(QLatin1String("message")).toString();
            }
            if (objects) {
                for (const QString& t : texts) {
                    // Missing access can also arrive as a 400, so a message that mentions
                    // authorization in any letter case is reported like a 403.
                    if (t.contains(QLatin1String("authorization"), Qt::CaseInsensitive)) {
                        result.access_denied = true;
                        return fail(accessDeniedLines().join(QLatin1Char('\n')));
                    }
                }
                return fail(QStringLiteral("API error: ") + texts.join(QStringLiteral(", ")));
            }
        }
    }
    return fail(QStringLiteral("API error: %1 - %2").arg(code).arg(bodyText));
}

// An absent or null text field takes its fallback, but a malformed events list rejects the whole
// message, so that no half-read list becomes records. A time that does not parse is left empty,
// and converting then uses the current time.
std::optional<ActivityMessage> ActivityPoller::_parse_message(const QJsonObject& data) {
    ActivityMessage m;
    auto text = [&](const char* key, const QString& fallback) {
        const QJsonValue v = data.value(QLatin1String(key));
        return v.isUndefined() || v.isNull() ? fallback : jsonText(v);
    };
    m.msg_id = text("msg_id", QString());
    m.from_email = text("from_email", QString());
    m.to_email = text("to_email", QString());
    m.subject = text("subject", QString());
    m.status = text("status", QStringLiteral("unknown"));
    const QJsonValue when = data.value(QLatin1String("last_event_time"));
    if (when.isString() && !when.toString().isEmpty())
        m.last_event_time = parseIso(when.toString());
    const QJsonValue events = data.value(QLatin1String("events"));
    if (!events.isUndefined() && !events.isNull()) {
        if (!events.isArray())
            return std::nullopt;
        for (const QJsonValue& e : events.toArray()) {
            if (!e.isObject())
                return std::nullopt;
            m.events.append(e.toObject());
        }
    }
    return m;
}

// Take message "m1" with status "delivered" and listed events processed at 100, delivered at 105,
// open at 110 and open at 120. The list holds the delivery, so no status record is made. The ids
// are poll_m1_processed, poll_m1_delivered and poll_m1_open, and poll_m1_open_120 for the second
// open. Without the list there would be one record, poll_m1_delivered.
std::vector<RecordDict> ActivityPoller::convert_to_event_payloads(const std::vector<ActivityMessage>& messages,
                                                                  std::optional<qint64>) {
    std::vector<RecordDict> records;
    for (const ActivityMessage& m : messages) {
        const QString type = statusEventType(m.status);
        // Seconds since the epoch, with milliseconds as the fraction.
        const double statusTime =
            m.last_event_time ? double(m.last_event_time->toMSecsSinceEpoch()) / 1000.0 : nowSeconds();
        // The current status is the last of the provider's events: when the list carries that event, the list
        // alone stores it, or the message would count twice (a bounce or drop is what "not delivered" tells).
        if (!listsStatusEvent(m, type))
            records.push_back({{QStringLiteral("event"), type},
                               {QStringLiteral("email"), m.to_email},
                               {QStringLiteral("sg_message_id"), m.msg_id},
                               {QStringLiteral("sg_event_id"), QStringLiteral("poll_%1_%2").arg(m.msg_id, type)},
                               {QStringLiteral("timestamp"), statusTime}});
        // A message polled first with its status alone and later with its list: the first listed event of each
        // kind a status can name takes the status record's id, so the two are one event and stored once.
        QSet<QString> idTaken;
        for (const QJsonObject& e : m.events) {
            const QJsonValue name = e.value(QLatin1String("event_name"));
            const QJsonValue processed = e.value(QLatin1String("processed"));
            const QString asStatus = statusTypeOf(name.toString(), type);
            QString eventId = QStringLiteral("poll_%1_%2_%3").arg(m.msg_id, jsonText(name), jsonText(processed));
            QString earlierId; // the id of this event before it took the status record's: a database may hold it
            // Only the first of a kind may take the short id: two opens sharing it would count as
            // one event. The order of the list thus decides which one gets it.
            if (!asStatus.isEmpty() && !idTaken.contains(asStatus)) {
                idTaken.insert(asStatus);
                earlierId = eventId;
                eventId = QStringLiteral("poll_%1_%2").arg(m.msg_id, asStatus);
            }
            QVariant timestamp;
            // A number is taken as epoch seconds unchanged; a value that is neither number nor
            // text gets the time of the conversion.
            if (processed.isDouble()) {
                timestamp = processed.toDouble();
            } else if (processed.isString()) {
                // Text times are read as ISO 8601; one that does not read takes the message's last event time.
                if (auto t = parseIso(processed.toString()))
                    timestamp = double(t->toMSecsSinceEpoch()) / 1000.0;
                else
                    timestamp = statusTime;
            } else {
                timestamp = nowSeconds();
            }
            // A missing name is stored as "unknown", while the id built above keeps "None" for it.
            RecordDict r = {{QStringLiteral("event"),
                             name.isUndefined() || name.isNull() ? QStringLiteral("unknown") : jsonText(name)},
                            {QStringLiteral("email"), m.to_email},
                            {QStringLiteral("sg_message_id"), m.msg_id},
                            {QStringLiteral("sg_event_id"), eventId},
                            {QStringLiteral("timestamp"), timestamp}};
            if (e.contains(QLatin1String("url")))
                r.append({QStringLiteral("url"), jsonText(e.value(QLatin1String("url")))});
            // A failure's own words: a message polled first with its status alone got a place-holder for them.
            if (const QJsonValue reason = e.value(QLatin1String("reason"));
                reason.isString() && !reason.toString().isEmpty())
                r.append({QStringLiteral("reason"), reason.toString()});
            if (e.contains(QLatin1String("http_user_agent")))
                r.append({QStringLiteral("useragent"), jsonText(e.value(QLatin1String("http_user_agent")))});
            // Present only on a record that took a status id, so that a row stored under the
            // longer id can still be matched.
            if (!earlierId.isEmpty())
                r.append({QString::fromLatin1(EARLIER_EVENT_ID_KEY), earlierId});
            records.push_back(std::move(r));
        }
    }
    // A static method has no m_log, so the logger is fetched by the name the constructor uses.
    get_logger("vonnel_app.services.sendgrid.activity_poller")
        ->debug("Converted {} messages to {} event payloads", messages.size(), records.size());
    return records;
}

} // namespace vonnel
