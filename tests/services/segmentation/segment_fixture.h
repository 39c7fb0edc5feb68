/*
 * Writes the rows that segmentation tests read back and builds segments that are not saved. The
 * insert methods go through BaseRepository on the session given to the constructor, and deliveries
 * and events first create a campaign of their own to hang their rows on. Nothing here commits, so
 * a caller that needs a commit makes it on the same session.
 */
#pragma once

// Small helpers that fill a test database with subscribers, delivery rows and events.

#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/email_event.h"
#include "models/segment.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"

#include <QStringList>

namespace vonnel::test {

class SegmentFixture {
public:
    explicit SegmentFixture(Session& session) : m_session(session) {}

    qint64 subscriber(const QString& email, std::optional<QString> name = std::nullopt, const QStringList& tags = {},
                      bool consent = false, OptDateTime consent_date = std::nullopt) {
        Subscriber s(email, std::move(name));
        s.set_tags(tags);
        s.set_consent_given(consent);
        s.set_consent_date(consent_date);
        BaseRepository<Subscriber>(m_session).create(s);
        return *s.id;
    }

    qint64 campaign() {
        // The counter gives each campaign of one fixture its own name, starting at Campaign 1.
        Campaign c(QStringLiteral("Campaign %1").arg(++m_campaigns), QStringLiteral("Subject"), QStringLiteral("Body"));
        BaseRepository<Campaign>(m_session).create(c);
        return *c.id;
    }

    void deliveries(qint64 subscriber_id, int n, DateTime when) {
        const qint64 c = campaign();
        for (int i = 0; i < n; ++i) {
            DeliveryLog log(c, subscriber_id);
            // Times run forward from when, so the newest of n rows is at when + n - 1 seconds:
            // four rows end at when + 3 s.
            log.set_timestamp(when.addSecs(i));
            BaseRepository<DeliveryLog>(m_session).create(log);
        }
    }

    void events(std::optional<qint64> subscriber_id, EmailEventType type, int n, DateTime when) {
        const qint64 c = campaign();
        for (int i = 0; i < n; ++i) {
            EmailEvent e;
            e.set_campaign_id(c);
            e.set_subscriber_id(subscriber_id);
            e.set_event_type(type);
            // Times run backward here, so when itself is the newest event and a start at the
            // current time puts none in the future.
            e.set_event_timestamp(when.addSecs(-i));
            e.set_email(QStringLiteral("someone@example.com"));
            BaseRepository<EmailEvent>(m_session).create(e);
        }
    }

    // An unsaved segment holding the given rules in the given order.
    static Segment segment(SegmentCombineOperator op, const std::vector<SegmentRule>& rules) {
        Segment s(QStringLiteral("test"), std::nullopt, op);
        // The id is set by hand because results carry it although the segment has no row.
        s.id = -1;
        s.set_rules(rules);
        return s;
    }
    static SegmentRule rule(SegmentField field, SegmentOperator op, const QVariant& value = QVariant(),
                            qint64 order = 0) {
        return SegmentRule(-1, field, op, value, order);
    }

private:
    // Held by reference, so the session must outlive the fixture.
    Session& m_session;
    int m_campaigns = 0;
};

// Each rule of a segment as "order:field operator value_json".
inline QStringList ruleSummary(const Segment& segment) {
    QStringList out;
    for (const SegmentRule& r : segment.rules())
        out << QStringLiteral("%1:%2 %3 %4")
                   .arg(r.order())
                   .arg(r.field(), r.operator_(), r.value_json().value_or(QStringLiteral("NULL")));
    return out;
}

} // namespace vonnel::test
