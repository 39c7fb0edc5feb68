/*
 * Creates the random tokens behind unsubscribe links, records the one use each allows, and maps
 * the record to its table row. A token starts in create_for_send(), goes out in the link from
 * get_unsubscribe_url(), and is spent by mark_used(), which changes the object in memory only. The
 * used state follows the record through columnValues() and fromRow(), which depend on the column
 * order set in columns().
 */
#include "models/unsubscribe_token.h"

#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace vonnel {

namespace {
// The logger is fetched on the first call rather than during static initialisation, then reused.
Logger log() {
    static Logger l = get_logger("vonnel_app.models.unsubscribe_token");
    return l;
}
} // namespace

QString generate_token() {
    QByteArray bytes(32, Qt::Uninitialized);
    // The buffer starts uninitialised, so the fill must cover it whole: 32 / 4 = 8 words of 32
    // bits. A size that is not a multiple of 4 would leave its last bytes unset.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    // The URL-safe alphabet lets the token stand in a path without escaping. 32 bytes encode to 44
    // characters with one "=" of padding, so 43 remain, within the 64 of the token column.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void UnsubscribeToken::mark_used(const std::optional<QString>& ip_address, const std::optional<QString>& user_agent) {
    // Checked before any field changes, so a second call throws and leaves the time, address and
    // user agent of the first use intact.
    if (is_used())
        throw InvalidArgument(QStringLiteral("Token has already been used"));
    m_used_at = DateTime::now();
    m_ip_address = ip_address;
    // Cut to 500 to match the user_agent column; an empty string is stored as no value.
    if (user_agent && !user_agent->isEmpty())
        m_user_agent = leftChars(*user_agent, 500);
    else
        m_user_agent.reset();
    log()->info("Unsubscribe token used: subscriber={}, campaign={}", m_subscriber_id, m_campaign_id);
}

QString UnsubscribeToken::get_unsubscribe_url(const QString& base_url) const {
    QString base = base_url;
    // Drops every trailing slash, so a base ending in "//" still gives a single slash before
    // "unsubscribe".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/unsubscribe/") + m_token;
}

UnsubscribeToken UnsubscribeToken::create_for_send(qint64 subscriber_id, qint64 campaign_id) {
    UnsubscribeToken t;
    t.m_subscriber_id = subscriber_id;
    t.m_campaign_id = campaign_id;
    t.m_token = generate_token();
    return t;
}

QString UnsubscribeToken::str() const {
    return QStringLiteral("<UnsubscribeToken(id=%1, subscriber=%2, campaign=%3, status=%4)>")
        .arg(reprOpt(id))
        .arg(m_subscriber_id)
        .arg(m_campaign_id)
        .arg(is_used() ? QStringLiteral("used") : QStringLiteral("valid"));
}

QString UnsubscribeToken::readable() const {
    if (is_used())
        return QStringLiteral("Unsubscribe token (used at %1)").arg(reprDateTime(m_used_at));
    return QStringLiteral("Unsubscribe token (valid)");
}

RecordDict UnsubscribeToken::to_dict() const {
    RecordDict d = {
        {QStringLiteral("subscriber_id"), toDictValue(m_subscriber_id)},
        {QStringLiteral("campaign_id"), toDictValue(m_campaign_id)},
        {QStringLiteral("token"), toDictValue(m_token)},
        {QStringLiteral("used_at"), toDictValue(m_used_at)},
        {QStringLiteral("ip_address"), toDictValue(m_ip_address)},
        {QStringLiteral("user_agent"), toDictValue(m_user_agent)},
    };
    appendCommonDict(d);
    return d;
}

void UnsubscribeToken::apply_insert_defaults() {
    // Fills in only a missing token, keeping one from create_for_send(). Two rows with an empty
    // token would break the unique index.
    if (m_token.isEmpty())
        m_token = generate_token();
}

// The order here is shared with columnValues() and the indexes in fromRow(): change all three
// together.
const QStringList& UnsubscribeToken::columns() {
    static const QStringList cols = {QStringLiteral("subscriber_id"), QStringLiteral("campaign_id"),
                                     QStringLiteral("token"),         QStringLiteral("used_at"),
                                     QStringLiteral("ip_address"),    QStringLiteral("user_agent")};
    return cols;
}

SqlParams UnsubscribeToken::columnValues() const {
    return {toSql(m_subscriber_id), toSql(m_campaign_id), toSql(m_token),
            toSql(m_used_at),       toSql(m_ip_address),  toSql(m_user_agent)};
}

UnsubscribeToken UnsubscribeToken::fromRow(const Query& q) {
    UnsubscribeToken t;
    t.m_subscriber_id = q.toInt(0);
    t.m_campaign_id = q.toInt(1);
    t.m_token = q.toText(2);
    t.m_used_at = q.toDateTime(3);
    t.m_ip_address = q.toOptText(4);
    t.m_user_agent = q.toOptText(5);
    // The common fields follow the six columns above, so this start index grows with columns().
    t.readCommon(q, 6);
    return t;
}

// The subscriber and campaign index is not unique, so one pair may have several tokens; only the
// token itself must be unique.
TableSchema UnsubscribeToken::schema() {
    return {QStringLiteral("unsubscribe_tokens"),
            QStringLiteral("CREATE TABLE unsubscribe_tokens (\n"
                           "\tsubscriber_id INTEGER NOT NULL, \n"
                           "\tcampaign_id INTEGER NOT NULL, \n"
                           "\ttoken VARCHAR(64) NOT NULL, \n"
                           "\tused_at DATETIME, \n"
                           "\tip_address VARCHAR(45), \n"
                           "\tuser_agent VARCHAR(500), \n"
                           "\tid INTEGER NOT NULL, \n"
                           "\tcreated_at DATETIME NOT NULL, \n"
                           "\tupdated_at DATETIME NOT NULL, \n"
                           "\tPRIMARY KEY (id), \n"
                           "\tFOREIGN KEY(subscriber_id) REFERENCES subscribers (id) ON DELETE CASCADE, \n"
                           "\tFOREIGN KEY(campaign_id) REFERENCES campaigns (id) ON DELETE CASCADE\n"
                           ")"),
            {QStringLiteral("CREATE INDEX idx_unsub_subscriber_campaign ON unsubscribe_tokens (subscriber_id, "
                            "campaign_id)"),
             QStringLiteral("CREATE INDEX ix_unsubscribe_tokens_subscriber_id ON unsubscribe_tokens (subscriber_id)"),
             QStringLiteral("CREATE INDEX ix_unsubscribe_tokens_campaign_id ON unsubscribe_tokens (campaign_id)"),
             QStringLiteral("CREATE UNIQUE INDEX ix_unsubscribe_tokens_token ON unsubscribe_tokens (token)")}};
}

} // namespace vonnel
