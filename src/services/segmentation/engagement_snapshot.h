#pragma once

#include "models/enums.h"
#include "utils/date_time.h"

#include <QHash>
#include <array>
#include <vector>

namespace vonnel {

class Session;

// Every subscriber's engagement aggregates, read with a few whole-table queries once per evaluation instead of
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
    // Only these subscribers' aggregates, each read through the subscriber_id indexes: cheaper than the whole-table
    // reads when the cheap rules have already ruled out most subscribers. Others read as having no engagement.
    EngagementSnapshot(Session& session, Needs needs, const std::vector<qint64>& subscriber_ids);

    const Needs& needs() const { return m_needs; }
    qint64 total_emails(qint64 subscriber_id) const;
    qint64 total_events(qint64 subscriber_id, EmailEventType type) const;
    OptDateTime last_email_date(qint64 subscriber_id) const;
    OptDateTime last_event_date(qint64 subscriber_id, EmailEventType type) const;

private:
    // The latest time as stored text ("YYYY-MM-DD HH:MM:SS.ffffff"), compared byte by byte like max() in SQL.
    struct Latest {
        std::array<char, 32> text{};
        int size = -1; // -1: none seen
        void keep(const char* t, int n);
        OptDateTime value() const;
    };
    struct Row {
        qint64 emails = 0;
        qint64 opens = 0;
        qint64 clicks = 0;
        Latest lastEmail;
        Latest lastOpen;
        Latest lastClick;
    };
    void sizeFor(Session& session);
    Row* slot(qint64 subscriber_id);
    const Row* row(qint64 subscriber_id) const;

    Needs m_needs;
    // Subscriber ids are mostly dense: a vector indexed by id, or a hash when they are spread out.
    std::vector<Row> m_dense;
    QHash<qint64, Row> m_sparse;
    bool m_useDense = false;
};

} // namespace vonnel
