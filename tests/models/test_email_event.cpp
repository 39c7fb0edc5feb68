/*
 * Checks how one SendGrid webhook record becomes an EmailEvent, and how such events behave once
 * stored. Small helpers build a minimal record and turn a refusal into its message text, so tests
 * can compare the wording directly. Each data-driven slot takes its rows from the function of the
 * same name ending in _data, and runs once per row. An invalid QVariant in a row stands for a key
 * that is left out of the record. Tests share no state: each builds its own records, and the
 * storage test opens its own temporary database.
 */
#include "models/email_event.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>
#include <cmath>
#include <limits>

using namespace vonnel;

namespace {
QString s(const char* text) {
    return QString::fromUtf8(text);
}
QVariant v(const char* text) {
    return QVariant(s(text));
}

// The event and the address are enough for a conversion without refusal. A caller gets its own
// copy and appends further keys, which then follow these two.
RecordDict base(const char* event = "delivered") {
    return {{s("event"), v(event)}, {s("email"), v("friend@example.org")}};
}

// Gives the message of the refusal, or a null string when the conversion succeeds, so an empty
// result means the record was taken. Only InvalidArgument is caught; any other exception leaves
// the helper.
QString refusal(const RecordDict& record) {
    try {
        EmailEvent::from_sendgrid_webhook(record, 1);
    } catch (const InvalidArgument& e) {
        return e.message();
    }
    return QString();
}
} // namespace

class TestEmailEvent : public QObject {
    Q_OBJECT
private slots:
    void timestampConversion_data() {
        QTest::addColumn<QVariant>("timestamp"); // invalid QVariant: key left out
        QTest::addColumn<QString>("stored");
        // A record without the key gets second 0 of the epoch, not the time of conversion.
        QTest::newRow("absent") << QVariant() << s("1970-01-01 00:00:00.000000");
        QTest::newRow("whole seconds") << QVariant::fromValue(qint64(1700000000)) << s("2023-11-14 22:13:20.000000");
        // 86400 seconds is exactly one day, hence 2 January. This row holds an int where the one
        // above holds a qint64, so both variant types must be accepted as numbers.
        QTest::newRow("int") << QVariant(int(86400)) << s("1970-01-02 00:00:00.000000");
        // Near 1.7 billion, neighbouring doubles lie about 0.00000024 apart, so six decimals can
        // be recovered, but only by rounding to the nearest microsecond.
        QTest::newRow("fraction keeps microseconds") << QVariant(1700000000.123456) << s("2023-11-14 22:13:20.123456");
        // Digits given as text are not parsed as a number. The expected value is the fake clock's
        // time, down to its 7 microseconds.
        QTest::newRow("text means conversion time") << v("1700000000") << s("2030-02-03 04:05:06.000007");
    }

    void timestampConversion() {
        QFETCH(QVariant, timestamp);
        QFETCH(QString, stored);
        // Must be in place before the conversion, because the text row expects the current time to
        // be exactly this one.
        test::FakeClock clock(DateTime::fromParts(2030, 2, 3, 4, 5, 6, 7));
        RecordDict record = base();
        // Appending an invalid variant would make a key that is present with a null value, which
        // is not the absent case the first row is meant to cover.
        if (timestamp.isValid())
            record.append({s("timestamp"), timestamp});
        const EmailEvent e = EmailEvent::from_sendgrid_webhook(record, 4, 9);
        QCOMPARE(e.event_timestamp().toDbString(), stored);
        QCOMPARE(e.campaign_id(), 4);
        QCOMPARE(e.subscriber_id(), std::optional<qint64>(9));
    }

    void unconvertibleTimestampFailsTheRecord_data() {
        QTest::addColumn<QVariant>("timestamp");
        QTest::newRow("negative") << QVariant(-5.0);
        QTest::newRow("not finite") << QVariant(std::numeric_limits<double>::infinity());
        QTest::newRow("nan") << QVariant(std::nan(""));
        // 300000000000 seconds is roughly 9500 years, which lands after the year 11000 and so past
        // the four-digit years.
        QTest::newRow("beyond year 9999") << QVariant::fromValue(qint64(300000000000));
    }

    void unconvertibleTimestampFailsTheRecord() {
        QFETCH(QVariant, timestamp);
        RecordDict record = base();
        record.append({s("timestamp"), timestamp});
        // Only the fact of a refusal is checked, so the wording for bad timestamps can change
        // without touching this test.
        QVERIFY(!refusal(record).isEmpty());
    }

    void bounceType_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QVariant>("type");
        QTest::addColumn<QString>("stored"); // "<absent>" for none
        QTest::addColumn<QString>("message");
        QTest::newRow("blocked bounce") << s("bounce") << v("blocked") << s("blocked") << s("");
        // A missing type is no error, even on a bounce; the event simply has no bounce type.
        QTest::newRow("bounce without type") << s("bounce") << QVariant() << s("<absent>") << s("");
        // "hard" would be valid on a bounce, so this row shows that the event type decides whether
        // the key is read at all.
        QTest::newRow("type ignored on delivered") << s("delivered") << v("hard") << s("<absent>") << s("");
        // "bounce" is a valid event type but not a valid bounce type. The stored column is left
        // empty because the test returns before it looks at it.
        QTest::newRow("type outside the three")
            << s("bounce") << v("bounce") << s("")
            << s("Invalid bounce type: bounce. Valid values: ['hard', 'soft', 'blocked']");
    }

    void bounceType() {
        QFETCH(QString, event);
        QFETCH(QVariant, type);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        RecordDict record = {{s("event"), event}, {s("email"), v("x@y.org")}};
        if (type.isValid())
            record.append({s("type"), type});
        // A row with a message expects a refusal and ends here, since the conversion below would
        // throw outside any handler.
        if (!message.isEmpty()) {
            QCOMPARE(refusal(record), message);
            return;
        }
        const EmailEvent e = EmailEvent::from_sendgrid_webhook(record, 1);
        // The marker keeps a missing bounce type apart from one stored as empty text.
        QCOMPARE(e.bounce_type().value_or(s("<absent>")), stored);
    }

    void firstRefusalWins() {
        // Event type is assigned before the address, so its message comes first.
        QCOMPARE(refusal({}), s("Invalid event type: unknown. Valid values: ['processed', 'dropped', 'delivered', "
                                "'deferred', 'bounce', 'open', 'click', 'spamreport', 'unsubscribe', "
                                "'group_unsubscribe', 'group_resubscribe']"));
        QCOMPARE(refusal({{s("event"), v("open")}}), s("Email address is required"));
        // Spaces alone count as no address, because the address is trimmed before it is checked.
        QCOMPARE(refusal({{s("event"), v("open")}, {s("email"), v("   ")}}), s("Email address is required"));
    }

    void fieldsAndPayload() {
        const RecordDict record = {
            {s("sg_message_id"), v("msg.1")},
            {s("event"), v("dropped")},
            {s("email"), v("  Friend@Example.ORG ")},
            {s("timestamp"), QVariant::fromValue(qint64(1700000000))},
            {s("sg_event_id"), v("poll_abc")},
            {s("url"), v("https://example.org/x")},
            {s("useragent"), v("Mozilla/5.0")},
            {s("ip"), v("192.0.2.1")},
            {s("reason"), v("Bounced address")},
            {s("response"), v("250 OK")},
            {s("note"), v("caf\u00e9")},
            {s("score"), QVariant(0.5)},
            {s("missing"), QVariant()},
        };
        const EmailEvent e = EmailEvent::from_sendgrid_webhook(record, 2);
        QCOMPARE(e.event_type(), s("dropped"));
        // The address is trimmed and lower-cased for the field, while the payload compared below
        // keeps it as it came, spaces and capitals included.
        QCOMPARE(e.email(), s("friend@example.org"));
        QCOMPARE(*e.sg_message_id(), s("msg.1"));
        QCOMPARE(*e.sg_event_id(), s("poll_abc"));
        QCOMPARE(*e.url(), s("https://example.org/x"));
        QCOMPARE(*e.user_agent(), s("Mozilla/5.0"));
        QCOMPARE(*e.ip(), s("192.0.2.1"));
        QCOMPARE(*e.bounce_reason(), s("Bounced address")); // kept whatever the event type
        QVERIFY(!e.bounce_type());
        QVERIFY(!e.subscriber_id());
        // The whole record, in its own key order, with the standard encoder's spacing and escapes.
        QCOMPARE(*e.raw_payload(),
                 s("{\"sg_message_id\": \"msg.1\", \"event\": \"dropped\", \"email\": \"  Friend@Example.ORG \", "
                   "\"timestamp\": 1700000000, \"sg_event_id\": \"poll_abc\", \"url\": \"https://example.org/x\", "
                   "\"useragent\": \"Mozilla/5.0\", \"ip\": \"192.0.2.1\", \"reason\": \"Bounced address\", "
                   "\"response\": \"250 OK\", \"note\": \"caf\\u00e9\", \"score\": 0.5, \"missing\": null}"));
        // The event has not been stored yet, so its id prints as None.
        QCOMPARE(e.str(), s("<EmailEvent(id=None, campaign_id=2, type='dropped', email='friend@example.org')>"));
    }

    // The rows cover both groups and the events that belong to neither. Note that
    // group_unsubscribe is not negative, although unsubscribe is.
    void classification_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("engagement");
        QTest::addColumn<bool>("negative");
        QTest::newRow("open") << s("open") << true << false;
        QTest::newRow("click") << s("click") << true << false;
        QTest::newRow("bounce") << s("bounce") << false << true;
        QTest::newRow("spamreport") << s("spamreport") << false << true;
        QTest::newRow("unsubscribe") << s("unsubscribe") << false << true;
        QTest::newRow("dropped") << s("dropped") << false << true;
        QTest::newRow("delivered") << s("delivered") << false << false;
        QTest::newRow("group_unsubscribe") << s("group_unsubscribe") << false << false;
    }

    void classification() {
        QFETCH(QString, type);
        QFETCH(bool, engagement);
        QFETCH(bool, negative);
        // Only the type is set on this event, so both answers must follow from the type alone.
        EmailEvent e;
        e.set_event_type(type);
        QCOMPARE(e.is_engagement(), engagement);
        QCOMPARE(e.is_negative(), negative);
    }

    void eventsWithoutIdAreAllStored() {
        test::TempDatabase db;
        auto session = db.session();
        // The events below name campaign 1, and this row supplies it.
        session->exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) VALUES "
                      "('c', 's', 'b', 'sent', '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000')");
        BaseRepository<EmailEvent> repo(*session);
        EmailEvent a = EmailEvent::from_sendgrid_webhook(base("open"), 1);
        EmailEvent b = EmailEvent::from_sendgrid_webhook(base("open"), 1);
        // Neither event carries an sg_event_id, so two otherwise equal records are both kept and
        // the count is 2.
        repo.create(a);
        repo.create(b);
        QCOMPARE(repo.count(), 2);
        RecordDict withId = base("click");
        withId.append({s("sg_event_id"), v("sim_0123456789abcdef")});
        EmailEvent c = EmailEvent::from_sendgrid_webhook(withId, 1);
        EmailEvent d = EmailEvent::from_sendgrid_webhook(withId, 1);
        repo.create(c);
        // Both conversions of the same record succeed; it is the insert of the second one that
        // fails, because a given sg_event_id may be stored only once.
        QVERIFY_THROWS_EXCEPTION(IntegrityError, repo.create(d));
    }
};

QTEST_GUILESS_MAIN(TestEmailEvent)
#include "test_email_event.moc"
