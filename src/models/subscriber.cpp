/*
 * Keeps a subscriber's fields consistent in memory and maps them to and from a table row. The
 * constructor and set_email check and normalise the address, while fromRow fills the fields
 * directly. Tags are held as one comma-joined text: add_tag and remove_tag parse it into a list,
 * change the list and hand it to set_tags, which joins it again. Consent needs both a flag and a
 * date, so the consent methods work on that pair.
 */
#include "models/subscriber.h"

#include "models/tag_text.h"
#include "utils/invalid_argument.h"

#include <QRegularExpression>

namespace vonnel {

Subscriber::Subscriber(const QString& email, std::optional<QString> name) {
    set_email(email);
    m_name = std::move(name);
}

QString Subscriber::validate_email(const QString& email) {
    if (email.isEmpty())
        throw InvalidArgument(QStringLiteral("Email address is required"));
    const QString normalised = email.trimmed().toLower();
    if (charCount(normalised) > 255)
        throw InvalidArgument(QStringLiteral("Email address must be 255 characters or less"));
    static const QRegularExpression pattern(EMAIL_PATTERN);
    if (!pattern.match(normalised).hasMatch())
        throw InvalidArgument(QStringLiteral("Invalid email format: ") + normalised);
    return normalised;
}

void Subscriber::set_email(const QString& email) {
    m_email = validate_email(email);
}

// An absent date skips the check and clears the stored one, after which has_consent is false
// whatever the flag says.
void Subscriber::set_consent_date(const OptDateTime& date) {
    if (date && *date > DateTime::now())
        throw InvalidArgument(QStringLiteral("Consent date cannot be in the future"));
    m_consent_date = date;
}

// Sets both halves that has_consent asks for; a repeated call replaces the earlier date.
void Subscriber::give_consent() {
    m_consent_given = true;
    m_consent_date = DateTime::now();
}

// Clearing the flag is enough to end consent; the date stays until something overwrites it.
void Subscriber::revoke_consent() {
    m_consent_given = false;
}

bool Subscriber::has_consent() const {
    return has_valid_consent(m_consent_given, m_consent_date);
}

QStringList Subscriber::split_tags(const QString& text) {
    return TagText::tags_of(text);
}

QStringList Subscriber::get_tags() const {
    return m_tags ? split_tags(*m_tags) : QStringList();
}

void Subscriber::set_tags(const QStringList& tags) {
    // Each entry read as a tag text is: what cannot be a tag is never stored, so every road reads back the same.
    QStringList kept;
    // One entry may yield several tags or none. The duplicate test compares the exact text, case
    // included, and the first occurrence keeps its place.
    for (const QString& entry : tags)
        for (const QString& t : TagText::tags_of(entry))
            if (!kept.contains(t))
                kept << t;
    if (kept.isEmpty())
        m_tags.reset();
    else
        m_tags = kept.join(QLatin1Char(','));
}

bool Subscriber::add_tag(const QString& tag) {
    const QString t = tag.trimmed();
    if (t.isEmpty() || has_tag(t))
        return false;
    QStringList current = get_tags();
    current << t;
    set_tags(current);
    return true;
}

// Drops every stored tag whose key equals the argument's key. Without a match it returns before
// set_tags, so the stored text is not rewritten.
bool Subscriber::remove_tag(const QString& tag) {
    const QString t = TagText::key(tag);
    QStringList kept;
    bool removed = false;
    for (const QString& existing : get_tags()) {
        if (TagText::key(existing) == t)
            removed = true;
        else
            kept << existing;
    }
    if (!removed)
        return false;
    set_tags(kept);
    return true;
}

bool Subscriber::has_tag(const QString& tag) const {
    const QString t = TagText::key(tag);
    for (const QString& existing : get_tags())
        if (TagText::key(existing) == t)
            return true;
    return false;
}

QString Subscriber::str() const {
    return QStringLiteral("<Subscriber(id=%1, email='%2', consent_given=%3)>")
        .arg(reprOpt(id), m_email, reprBool(m_consent_given));
}

// Name and address go into one arg call, which substitutes in a single pass: a name containing
// "%2" is shown as it stands instead of being replaced by the address.
QString Subscriber::readable() const {
    if (m_name && !m_name->isEmpty())
        return QStringLiteral("%1 <%2>").arg(*m_name, m_email);
    return m_email;
}

RecordDict Subscriber::to_dict() const {
    RecordDict d = {
        {QStringLiteral("email"), toDictValue(m_email)},
        {QStringLiteral("name"), toDictValue(m_name)},
        {QStringLiteral("tags"), toDictValue(m_tags)},
        {QStringLiteral("consent_given"), toDictValue(m_consent_given)},
        {QStringLiteral("consent_date"), toDictValue(m_consent_date)},
    };
    appendCommonDict(d);
    return d;
}

const QStringList& Subscriber::columns() {
    static const QStringList cols = {QStringLiteral("email"), QStringLiteral("name"), QStringLiteral("tags"),
                                     QStringLiteral("consent_given"), QStringLiteral("consent_date")};
    return cols;
}

// The values must stay in the order of columns(), and fromRow reads the same order by index.
SqlParams Subscriber::columnValues() const {
    return {toSql(m_email), toSql(m_name), toSql(m_tags), toSql(m_consent_given), toSql(m_consent_date)};
}

// Bypasses the setters, so a stored row loads without being validated again. The five own columns
// take indexes 0 to 4 and the common ones start at 5; a new column shifts that start.
Subscriber Subscriber::fromRow(const Query& q) {
    Subscriber s;
    s.m_email = q.toText(0);
    s.m_name = q.toOptText(1);
    s.m_tags = q.toOptText(2);
    s.m_consent_given = q.toBool(3);
    s.m_consent_date = q.toDateTime(4);
    s.readCommon(q, 5);
    return s;
}

void Subscriber::deleteChildren(Session& session, qint64 id) {
    session.exec("DELETE FROM delivery_logs WHERE subscriber_id = ?", id);
    session.exec("DELETE FROM email_events WHERE subscriber_id = ?", id);
    session.exec("DELETE FROM unsubscribe_tokens WHERE subscriber_id = ?", id);
}

// SQLite does not enforce VARCHAR lengths, so the 255 limit on addresses rests on validate_email.
// The unique index compares exact text; because set_email lower-cases, addresses set through it
// that differ only in case collide here.
TableSchema Subscriber::schema() {
    return {QStringLiteral("subscribers"),
            QStringLiteral("CREATE TABLE subscribers (\n"
                           "\temail VARCHAR(255) NOT NULL, \n"
                           "\tname VARCHAR(255), \n"
                           "\ttags VARCHAR(1000), \n"
                           "\tconsent_given BOOLEAN NOT NULL, \n"
                           "\tconsent_date DATETIME, \n"
                           "\tid INTEGER NOT NULL, \n"
                           "\tcreated_at DATETIME NOT NULL, \n"
                           "\tupdated_at DATETIME NOT NULL, \n"
                           "\tPRIMARY KEY (id)\n"
                           ")"),
            {QStringLiteral("CREATE INDEX idx_subscribers_consent ON subscribers (consent_given)"),
             QStringLiteral("CREATE UNIQUE INDEX ix_subscribers_email ON subscribers (email)")}};
}

} // namespace vonnel
