/*
 * Turns webhook-style event records into checked events and carries events to and from database
 * rows. A new event passes through the throwing setters, while a stored row is copied straight
 * into the fields, so a row whose event type is unknown still loads and is merely classed as
 * neither engagement nor negative. The column list, the value list, the row indices and the table
 * definition are tied together by position and name, so a change to one has to be made in the
 * others.
 */
#include "models/email_event.h"

#include "models/json_text.h"
#include "utils/invalid_argument.h"

#include <cmath>

namespace vonnel {

namespace {

// Folds three cases into nullopt: a missing key, an invalid QVariant and an explicit null. An
// empty string is none of these and comes back as an empty text, and a number comes back in its
// converted text form.
std::optional<QString> optText(const RecordDict& record, const QString& key) {
    auto v = dictValue(record, key);
    if (!v || !v->isValid() || v->metaType().id() == QMetaType::Nullptr)
        return std::nullopt;
    return v->toString();
}

// Seconds since the epoch to a naive UTC date-time, as far as year 9999.
DateTime fromEpochSeconds(const QVariant& value) {
    // Integers and booleans take this exact path, where true counts as one second. Other types go
    // through double below.
    if (value.metaType().id() == QMetaType::LongLong || value.metaType().id() == QMetaType::Int ||
        value.metaType().id() == QMetaType::Bool) {
        const qint64 secs = value.toLongLong();
        // The range test has to precede the multiplication. At the upper limit the product is
        // about 2.5e17, which fits in qint64, while an unchecked input could overflow.
        if (secs < 0 || secs > 253402300799LL)
            throw InvalidArgument(QStringLiteral("timestamp out of range: %1").arg(secs));
        return DateTime::fromMicrosSinceEpoch(secs * 1000000);
    }
    const double secs = value.toDouble();
    // NaN passes both comparisons, so it needs the isfinite test. The upper bound is exclusive
    // here and one higher than in the integer branch, so a fraction within the last second, such
    // as 253402300799.5, is still accepted.
    if (!std::isfinite(secs) || secs < 0 || secs >= 253402300800.0)
        throw InvalidArgument(QStringLiteral("timestamp out of range: %1").arg(repr_value(value)));
    // Rounds to the nearest microsecond, so 1.5 gives 1500000. Plain truncation would lose one
    // whenever the product lands just under a whole number.
    return DateTime::fromMicrosSinceEpoch(qint64(std::nearbyint(secs * 1e6)));
}

} // namespace

void EmailEvent::set_event_type(const QString& type) {
    // The match is exact, so "open" is accepted and "Open" is refused. The test comes before the
    // assignment, so a refused text leaves the earlier value in place.
    if (!enumFromString<EmailEventType>(type))
        throw InvalidArgument(QStringLiteral("Invalid event type: %1. Valid values: %2")
                                  .arg(type, formatValueList(enumValues<EmailEventType>())));
    m_event_type = type;
}

void EmailEvent::set_email(const QString& email) {
    if (email.trimmed().isEmpty())
        throw InvalidArgument(QStringLiteral("Email address is required"));
    m_email = email.trimmed().toLower();
}

void EmailEvent::set_bounce_type(const std::optional<QString>& type) {
    // An absent type skips the test and clears the field. An empty string is not absent and is
    // refused, as no member has that text.
    if (type && !enumFromString<BounceType>(*type))
        throw InvalidArgument(QStringLiteral("Invalid bounce type: %1. Valid values: %2")
                                  .arg(*type, formatValueList(enumValues<BounceType>())));
    m_bounce_type = type;
}

EmailEvent EmailEvent::from_sendgrid_webhook(const RecordDict& record, qint64 campaign_id,
                                             std::optional<qint64> subscriber_id) {
    // A missing timestamp is treated like a supplied 0, the start of the epoch, and not like an
    // unusable one, which gets the current time on the next line.
    const QVariant ts = dictValue(record, QStringLiteral("timestamp")).value_or(QVariant::fromValue(qint64(0)));
    // A number outside the accepted range throws here, before the other fields are looked at, and
    // does not fall back to the current time.
    const DateTime when = (ts.typeId() == QMetaType::Bool || is_number(ts)) ? fromEpochSeconds(ts) : DateTime::now();
    // The fallback is not the text of any event type, so a record without "event" is refused by
    // set_event_type with "unknown" in the message.
    const QString eventName = optText(record, QStringLiteral("event")).value_or(QStringLiteral("unknown"));

    EmailEvent e;
    e.m_campaign_id = campaign_id;
    e.m_subscriber_id = subscriber_id;
    e.set_event_type(eventName);
    e.m_event_timestamp = when;
    // A missing address becomes an empty text, which set_email refuses, so absence and blankness
    // give the same error.
    e.set_email(optText(record, QStringLiteral("email")).value_or(QString()));
    e.m_sg_event_id = optText(record, QStringLiteral("sg_event_id"));
    e.m_sg_message_id = optText(record, QStringLiteral("sg_message_id"));
    e.m_url = optText(record, QStringLiteral("url"));
    e.m_user_agent = optText(record, QStringLiteral("useragent"));
    e.m_ip = optText(record, QStringLiteral("ip"));
    // The "type" key is read for bounces only. With other events its text is ignored, so it can't
    // cause a refusal.
    e.set_bounce_type(eventName == QLatin1String("bounce") ? optText(record, QStringLiteral("type")) : std::nullopt);
    e.m_bounce_reason = optText(record, QStringLiteral("reason"));
    // The whole record is kept as JSON, which retains keys that have no field of their own, such
    // as "response".
    e.m_raw_payload = json_dumps(QVariant::fromValue(record));
    return e;
}

bool EmailEvent::is_engagement() const {
    // Text from a stored row may name no member. The lookup then gives nullopt and the answer is
    // false, with no exception.
    const auto t = enumFromString<EmailEventType>(m_event_type);
    return t && engagement_events().contains(*t);
}

// Not the complement of is_engagement: a "delivered" event is in neither list, so both return
// false.
bool EmailEvent::is_negative() const {
    const auto t = enumFromString<EmailEventType>(m_event_type);
    return t && negative_events().contains(*t);
}

QString EmailEvent::str() const {
    // The two free texts are filled last and in one call, so a "%1" inside an address is not taken
    // for a placeholder.
    return QStringLiteral("<EmailEvent(id=%1, campaign_id=%2, type='%3', email='%4')>")
        .arg(reprOpt(id))
        .arg(m_campaign_id)
        .arg(m_event_type, m_email);
}

RecordDict EmailEvent::to_dict() const {
    RecordDict d = {
        {QStringLiteral("campaign_id"), toDictValue(m_campaign_id)},
        {QStringLiteral("subscriber_id"), toDictValue(m_subscriber_id)},
        {QStringLiteral("event_type"), toDictValue(m_event_type)},
        {QStringLiteral("event_timestamp"), toDictValue(m_event_timestamp)},
        {QStringLiteral("email"), toDictValue(m_email)},
        {QStringLiteral("sg_event_id"), toDictValue(m_sg_event_id)},
        {QStringLiteral("sg_message_id"), toDictValue(m_sg_message_id)},
        {QStringLiteral("url"), toDictValue(m_url)},
        {QStringLiteral("user_agent"), toDictValue(m_user_agent)},
        {QStringLiteral("ip"), toDictValue(m_ip)},
        {QStringLiteral("bounce_type"), toDictValue(m_bounce_type)},
        {QStringLiteral("bounce_reason"), toDictValue(m_bounce_reason)},
        {QStringLiteral("raw_payload"), toDictValue(m_raw_payload)},
    };
    appendCommonDict(d);
    return d;
}

const QStringList& EmailEvent::columns() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList cols = {QStringLiteral("campaign_id"),   QStringLiteral("subscriber_id"),
                                     QStringLiteral("event_type"),    QStringLiteral("event_timestamp"),
                                     QStringLiteral("email"),         QStringLiteral("sg_event_id"),
                                     QStringLiteral("sg_message_id"), QStringLiteral("url"),
                                     QStringLiteral("user_agent"),    QStringLiteral("ip"),
                                     QStringLiteral("bounce_type"),   QStringLiteral("bounce_reason"),
                                     QStringLiteral("raw_payload")};
    return cols;
}

SqlParams EmailEvent::columnValues() const {
    // Position alone pairs a value with its column. Swapping two of the texts would compile and
    // store them under each other's names.
    return {toSql(m_campaign_id), toSql(m_subscriber_id), toSql(m_event_type), toSql(m_event_timestamp), toSql(m_email),
            toSql(m_sg_event_id), toSql(m_sg_message_id), toSql(m_url),        toSql(m_user_agent),      toSql(m_ip),
            toSql(m_bounce_type), toSql(m_bounce_reason), toSql(m_raw_payload)};
}

EmailEvent EmailEvent::fromRow(const Query& q) {
    EmailEvent e;
    e.m_campaign_id = q.toInt(0);
    e.m_subscriber_id = q.toOptInt(1);
    e.m_event_type = q.toText(2);
    // A timestamp that can't be read as a value becomes a default DateTime, so the row still
    // loads.
    e.m_event_timestamp = q.toDateTime(3).value_or(DateTime());
    e.m_email = q.toText(4);
    e.m_sg_event_id = q.toOptText(5);
    e.m_sg_message_id = q.toOptText(6);
    e.m_url = q.toOptText(7);
    e.m_user_agent = q.toOptText(8);
    e.m_ip = q.toOptText(9);
    e.m_bounce_type = q.toOptText(10);
    e.m_bounce_reason = q.toOptText(11);
    e.m_raw_payload = q.toOptText(12);
    // The event's own columns take indices 0 to 12, so the base class fields start at 13. This
    // number moves with each column added or removed.
    e.readCommon(q, 13);
    return e;
}

// Deleting a campaign is declared to delete its events, while deleting a subscriber keeps them
// with a null subscriber_id, which is why that column is nullable. The unique sg_event_id makes a
// second insert of the same provider event fail.
TableSchema EmailEvent::schema() {
    return {
        QStringLiteral("email_events"),
        QStringLiteral("CREATE TABLE email_events (\n"
                       "\tcampaign_id INTEGER NOT NULL, \n"
                       "\tsubscriber_id INTEGER, \n"
                       "\tevent_type VARCHAR(30) NOT NULL, \n"
                       "\tevent_timestamp DATETIME NOT NULL, \n"
                       "\temail VARCHAR(255) NOT NULL, \n"
                       "\tsg_event_id VARCHAR(100), \n"
                       "\tsg_message_id VARCHAR(100), \n"
                       "\turl TEXT, \n"
                       "\tuser_agent VARCHAR(500), \n"
                       "\tip VARCHAR(45), \n"
                       "\tbounce_type VARCHAR(20), \n"
                       "\tbounce_reason TEXT, \n"
                       "\traw_payload TEXT, \n"
                       "\tid INTEGER NOT NULL, \n"
                       "\tcreated_at DATETIME NOT NULL, \n"
                       "\tupdated_at DATETIME NOT NULL, \n"
                       "\tPRIMARY KEY (id), \n"
                       "\tFOREIGN KEY(campaign_id) REFERENCES campaigns (id) ON DELETE CASCADE, \n"
                       "\tFOREIGN KEY(subscriber_id) REFERENCES subscribers (id) ON DELETE SET NULL, \n"
                       "\tUNIQUE (sg_event_id)\n"
                       ")"),
        {QStringLiteral("CREATE INDEX idx_events_campaign_type ON email_events (campaign_id, event_type)"),
         QStringLiteral("CREATE INDEX idx_events_campaign_timestamp ON email_events (campaign_id, event_timestamp)"),
         QStringLiteral("CREATE INDEX idx_events_type_timestamp ON email_events (event_type, event_timestamp)"),
         QStringLiteral("CREATE INDEX idx_events_subscriber_type ON email_events (subscriber_id, event_type)"),
         QStringLiteral("CREATE INDEX idx_events_sg_event ON email_events (sg_event_id)"),
         QStringLiteral("CREATE INDEX ix_email_events_campaign_id ON email_events (campaign_id)"),
         QStringLiteral("CREATE INDEX ix_email_events_subscriber_id ON email_events (subscriber_id)"),
         QStringLiteral("CREATE INDEX ix_email_events_event_type ON email_events (event_type)"),
         QStringLiteral("CREATE INDEX ix_email_events_event_timestamp ON email_events (event_timestamp)"),
         QStringLiteral("CREATE INDEX ix_email_events_email ON email_events (email)"),
         QStringLiteral("CREATE INDEX ix_email_events_sg_message_id ON email_events (sg_message_id)")}};
}

} // namespace vonnel
