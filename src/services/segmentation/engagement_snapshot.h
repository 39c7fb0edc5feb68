#pragma once

#include "models/enums.h"
#include "utils/date_time.h"

#include <QHash>
#include <vector>

namespace vonnel {

class Session;

// Every subscriber's engagement aggregates, read with grouped queries once per evaluation instead of
// with queries per subscriber. Only the aggregates that the evaluated rules need are read.
class EngagementSnapshot {
public:
    struct Needs {
        bool emailCount = false;
        bool lastEmail = false;
        bool openCount = false;
        bool clickCount = false;
        bool lastOpen = false;
        bool lastClick = false;
        bool any() const { return emailCount || lastEmail || openCount || clickCount || lastOpen || lastClick; }
    };
    static Needs needsFor(const std::vector<SegmentField>& fields);

    EngagementSnapshot(Session& session, Needs needs);

    const Needs& needs() const { return m_needs; }
    qint64 total_emails(qint64 subscriber_id) const;
    qint64 total_events(qint64 subscriber_id, EmailEventType type) const;
    OptDateTime last_email_date(qint64 subscriber_id) const;
    OptDateTime last_event_date(qint64 subscriber_id, EmailEventType type) const;

private:
    struct Row {
        qint64 emails = 0;
        qint64 opens = 0;
        qint64 clicks = 0;
        OptDateTime lastEmail;
        OptDateTime lastOpen;
        OptDateTime lastClick;
    };
    const Row* row(qint64 subscriber_id) const;

    Needs m_needs;
    QHash<qint64, Row> m_rows;
};

} // namespace vonnel
