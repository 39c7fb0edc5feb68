#include "services/segmentation/engagement_snapshot.h"

#include "models/database.h"

namespace vonnel {

EngagementSnapshot::Needs EngagementSnapshot::needsFor(const std::vector<SegmentField>& fields) {
    Needs n;
    for (SegmentField f : fields) {
        switch (f) {
        case SegmentField::TOTAL_EMAILS_RECEIVED:
            n.emailCount = true;
            break;
        case SegmentField::TOTAL_OPENS:
            n.openCount = true;
            break;
        case SegmentField::TOTAL_CLICKS:
            n.clickCount = true;
            break;
        case SegmentField::OPEN_RATE:
            n.emailCount = n.openCount = true;
            break;
        case SegmentField::CLICK_RATE:
            n.emailCount = n.clickCount = true;
            break;
        case SegmentField::LAST_EMAIL_DATE:
            n.lastEmail = true;
            break;
        case SegmentField::LAST_OPEN_DATE:
            n.lastOpen = true;
            break;
        case SegmentField::LAST_CLICK_DATE:
            n.lastClick = true;
            break;
        case SegmentField::DAYS_SINCE_LAST_ENGAGEMENT:
            n.lastOpen = n.lastClick = true;
            break;
        default:
            break;
        }
    }
    return n;
}

EngagementSnapshot::EngagementSnapshot(Session& session, Needs needs) : m_needs(needs) {
    if (needs.emailCount || needs.lastEmail) {
        // The count alone is answered from the subscriber_id index without reading the table.
        auto q = needs.lastEmail
                     ? session.query("SELECT subscriber_id, count(*), max(timestamp) FROM delivery_logs "
                                     "GROUP BY subscriber_id")
                     : session.query("SELECT subscriber_id, count(*) FROM delivery_logs GROUP BY subscriber_id");
        while (q.next()) {
            Row& r = m_rows[q.toInt(0)];
            r.emails = q.toInt(1);
            if (needs.lastEmail)
                r.lastEmail = q.toDateTime(2);
        }
    }
    const bool opens = needs.openCount || needs.lastOpen;
    const bool clicks = needs.clickCount || needs.lastClick;
    if (opens || clicks) {
        const QString openType = toString(EmailEventType::OPEN);
        const QString clickType = toString(EmailEventType::CLICK);
        const QString first = opens ? openType : clickType;
        const QString second = clicks ? clickType : openType;
        const bool withMax = needs.lastOpen || needs.lastClick;
        auto q = withMax ? session.query("SELECT subscriber_id, event_type, count(*), max(event_timestamp) "
                                         "FROM email_events WHERE subscriber_id IS NOT NULL AND event_type IN (?, ?) "
                                         "GROUP BY subscriber_id, event_type",
                                         first, second)
                         : session.query("SELECT subscriber_id, event_type, count(*) FROM email_events "
                                         "WHERE subscriber_id IS NOT NULL AND event_type IN (?, ?) "
                                         "GROUP BY subscriber_id, event_type",
                                         first, second);
        while (q.next()) {
            Row& r = m_rows[q.toInt(0)];
            const bool isOpen = q.toText(1) == openType;
            (isOpen ? r.opens : r.clicks) = q.toInt(2);
            if (withMax)
                (isOpen ? r.lastOpen : r.lastClick) = q.toDateTime(3);
        }
    }
}

const EngagementSnapshot::Row* EngagementSnapshot::row(qint64 subscriber_id) const {
    auto it = m_rows.constFind(subscriber_id);
    return it == m_rows.constEnd() ? nullptr : &it.value();
}

qint64 EngagementSnapshot::total_emails(qint64 subscriber_id) const {
    const Row* r = row(subscriber_id);
    return r ? r->emails : 0;
}

qint64 EngagementSnapshot::total_events(qint64 subscriber_id, EmailEventType type) const {
    const Row* r = row(subscriber_id);
    if (!r)
        return 0;
    return type == EmailEventType::OPEN ? r->opens : type == EmailEventType::CLICK ? r->clicks : 0;
}

OptDateTime EngagementSnapshot::last_email_date(qint64 subscriber_id) const {
    const Row* r = row(subscriber_id);
    return r ? r->lastEmail : std::nullopt;
}

OptDateTime EngagementSnapshot::last_event_date(qint64 subscriber_id, EmailEventType type) const {
    const Row* r = row(subscriber_id);
    if (!r)
        return std::nullopt;
    return type == EmailEventType::OPEN ? r->lastOpen : type == EmailEventType::CLICK ? r->lastClick : std::nullopt;
}

} // namespace vonnel
