/*
 * Each getter converts a single column of the row held by the query, at a position looked up by
 * name once. The object keeps only a reference to the query, so the query must outlive it, and a
 * getter reads through that reference when it is called, not when the object is made.
 */
#include "services/segmentation/subscriber_row.h"

#include "models/database.h"
#include "models/subscriber.h"
#include "services/segmentation/segment_value.h"

namespace vonnel {

namespace {

// Column positions in the select list: the record's own columns, then id, created_at, updated_at.
struct Columns {
    int email, name, tags, consentGiven, consentDate, id, createdAt, updatedAt;
};

// Built on the first call and shared from then on. With n own columns, id sits at n, created_at at
// n + 1 and updated_at at n + 2, so these numbers must follow any change to the order of the
// select list.
const Columns& columns() {
    static const Columns c = [] {
        const QStringList& own = Subscriber::columns();
        const int common = int(own.size());
        return Columns{int(own.indexOf(QStringLiteral("email"))),
                       int(own.indexOf(QStringLiteral("name"))),
                       int(own.indexOf(QStringLiteral("tags"))),
                       int(own.indexOf(QStringLiteral("consent_given"))),
                       int(own.indexOf(QStringLiteral("consent_date"))),
                       common,
                       common + 1,
                       common + 2};
    }();
    return c;
}

} // namespace

std::optional<qint64> SubscriberRow::id() const {
    return m_query.toOptInt(columns().id);
}
QString SubscriberRow::email() const {
    return m_query.toText(columns().email);
}
std::optional<QString> SubscriberRow::name() const {
    return m_query.toOptText(columns().name);
}

QStringList SubscriberRow::get_tags() const {
    // The record's own reading of the stored text.
    Subscriber s;
    s.set_tags_text(m_query.toOptText(columns().tags));
    return s.get_tags();
}

bool SubscriberRow::consent_given() const {
    return m_query.toBool(columns().consentGiven);
}
OptDateTime SubscriberRow::consent_date() const {
    return m_query.toDateTime(columns().consentDate);
}
OptDateTime SubscriberRow::created_at() const {
    return m_query.toDateTime(columns().createdAt);
}
OptDateTime SubscriberRow::updated_at() const {
    return m_query.toDateTime(columns().updatedAt);
}

// Hands the same row to the record's own reader, for callers that need it whole.
Subscriber SubscriberRow::toSubscriber() const {
    return Subscriber::fromRow(m_query);
}

} // namespace vonnel
