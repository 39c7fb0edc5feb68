/*
 * Checks how provider events are stored and how they move the delivery rows they belong to. Most
 * tests put a row into a temporary database, pass records to EventSyncService::process_events and
 * compare the returned counters with the events and rows stored. The polling tests begin a step
 * earlier: JSON goes through ActivityPoller's parser and its conversion to payloads, so the event
 * ids are those the poller itself makes. Together they fix the rules for duplicates, for matching
 * message ids and subscribers, for bad records and for failure reasons that arrive late.
 */
#include "models/base.h"
#include "services/sendgrid/activity_poller.h"
#include "services/sendgrid/event_sync.h"
#include "support/delivery_rows.h"
#include "support/temp_database.h"
#include "utils/logging.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace vonnel;
using namespace vonnel::test;

namespace {

// The same moment, if read as UTC, as the 1748764800 in record(), whose timestamp lies half a
// second later.
const DateTime T0 = DateTime::fromParts(2025, 6, 1, 8, 0, 0);

// Builds one event in the shape process_events takes. By default it comes from the address of the
// Fixture's reader, so the event finds a subscriber.
RecordDict record(const QString& event, const QString& message_id, const std::optional<QString>& event_id,
                  const QString& email = QStringLiteral("reader@example.org")) {
    // The order of the entries matters to the test of bad records, which replaces the timestamp by
    // its position, 3.
    RecordDict r = {{QStringLiteral("event"), event},
                    {QStringLiteral("email"), email},
                    {QStringLiteral("sg_message_id"), message_id},
                    {QStringLiteral("timestamp"), 1748764800.5}};
    // Without an id the key is left out altogether, rather than being there with an empty value;
    // the duplicates test depends on this.
    if (event_id)
        r.append({QStringLiteral("sg_event_id"), *event_id});
    return r;
}

// Two campaigns, so that a test can tell the campaign that was polled from the one an event really
// belongs to. db stands before s because the session is made from it and has to be destroyed
// first.
struct Fixture {
    TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    qint64 polled = 0;  // the campaign the poll was made for
    qint64 earlier = 0; // another campaign of the same sender
    qint64 reader = 0;

    Fixture() {
        polled = addCampaign(*s, QStringLiteral("Polled"));
        earlier = addCampaign(*s, QStringLiteral("Earlier"));
        reader = addSubscriber(*s, QStringLiteral("reader@example.org"));
    }
    // The default condition is true for every row, so a call without an argument counts the whole
    // table. The text goes into the SQL unchanged.
    qint64 eventCount(const char* where = "1") {
        return s->scalarInt((std::string("SELECT count(*) FROM email_events WHERE ") + where).c_str()).value_or(0);
    }
    // A row that does not exist gives an empty string, the same as a row with an empty error text.
    QString errorText(qint64 row) {
        auto q = s->query("SELECT error_message FROM delivery_logs WHERE id = ?", row);
        return q.next() ? q.toText(0) : QString();
    }
};

} // namespace

class TestEventSync : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setup_logging(QStringLiteral("WARNING")); }

    void eventsMoveDeliveryRowsAlongTheTable_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("event");
        // A QVariant rather than a QString, so that "no reason given" stays distinct from an empty
        // reason.
        QTest::addColumn<QVariant>("reason"); // invalid: no "reason" key
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("error");
        // Plain literals fit the QString columns because Qt Test converts them; the QVariant
        // column needs its value spelled out.
        QTest::newRow("delivered") << "sent"
                                   << "delivered" << QVariant() << "delivered"
                                   << "";
        // An open or a click of the first poll moves the row although its delivery is not in yet.
        QTest::newRow("open before delivery") << "sent"
                                              << "open" << QVariant() << "opened"
                                              << "";
        // A click takes a sent row straight to clicked, without stopping at delivered or opened.
        QTest::newRow("click before delivery") << "sent"
                                               << "click" << QVariant() << "clicked"
                                               << "";
        QTest::newRow("unsubscribe before delivery") << "sent"
                                                     << "unsubscribe" << QVariant() << "unsubscribed"
                                                     << "";
        QTest::newRow("open") << "delivered"
                              << "open" << QVariant() << "opened"
                              << "";
        QTest::newRow("click before its open") << "delivered"
                                               << "click" << QVariant() << "clicked"
                                               << "";
        QTest::newRow("click") << "opened"
                               << "click" << QVariant() << "clicked"
                               << "";
        QTest::newRow("unsubscribe after delivery") << "delivered"
                                                    << "unsubscribe" << QVariant() << "unsubscribed"
                                                    << "";
        // Unsubscribed also replaces clicked, the furthest that engagement takes a row in this
        // table.
        QTest::newRow("unsubscribe after click") << "clicked"
                                                 << "unsubscribe" << QVariant() << "unsubscribed"
                                                 << "";
        QTest::newRow("dropped without reason") << "sent"
                                                << "dropped" << QVariant() << "failed"
                                                << "Delivery failed";
        // The report is stored, but a row already delivered keeps its status and gets no error
        // text.
        QTest::newRow("spam report after delivery") << "delivered"
                                                    << "spamreport" << QVariant() << "delivered"
                                                    << "";
        QTest::newRow("bounce without reason") << "sent"
                                               << "bounce" << QVariant() << "bounced"
                                               << "Unknown bounce reason";
        QTest::newRow("bounce with reason") << "sent"
                                            << "bounce" << QVariant(QStringLiteral("550 User unknown")) << "bounced"
                                            << "550 User unknown";
        QTest::newRow("processed moves nothing") << "sent"
                                                 << "processed" << QVariant() << "sent"
                                                 << "";
        // A delivery reported late does not bring a bounced row back. The error text is empty
        // because the row was created as bounced and no bounce event was processed for it.
        QTest::newRow("nothing leaves bounced") << "bounced"
                                                << "delivered" << QVariant() << "bounced"
                                                << "";
    }
    void eventsMoveDeliveryRowsAlongTheTable() {
        QFETCH(QString, from);
        QFETCH(QString, event);
        QFETCH(QVariant, reason);
        QFETCH(QString, to);
        QFETCH(QString, error);
        Fixture f;
        const qint64 row = addDelivery(*f.s, f.polled, f.reader, from, QStringLiteral("m1"), T0);
        RecordDict r = record(event, QStringLiteral("m1"), QStringLiteral("ev1"));
        // The key is added only when the data row has a reason, as a real record would simply lack
        // it.
        if (reason.isValid())
            r.append({QStringLiteral("reason"), reason});
        EventSyncService sync(*f.s);
        const EventSyncResult result = sync.process_events({r}, f.polled);
        QCOMPARE(result.created, 1); // stored whether or not the row moves
        // Only a real change of status counts as an update, so "processed" on a sent row gives
        // created 1 and updated 0.
        QCOMPARE(result.updated, to == from ? 0 : 1);
        QCOMPARE(deliveryStatus(*f.s, row), to);
        QCOMPARE(f.errorText(row), error);
    }

    void duplicatesAreSkippedWithinOneRun() {
        Fixture f;
        addDelivery(*f.s, f.polled, f.reader, QStringLiteral("sent"), QStringLiteral("m1"), T0);
        EventSyncService sync(*f.s);
        // Step by step: the first record is stored and moves the row to delivered, the second is
        // skipped for its id, the third is stored and moves the row to opened, and the fourth is
        // stored but finds the row already opened.
        const EventSyncResult result =
            sync.process_events({record(QStringLiteral("delivered"), QStringLiteral("m1"), QStringLiteral("ev1")),
                                 record(QStringLiteral("delivered"), QStringLiteral("m1"), QStringLiteral("ev1")),
                                 record(QStringLiteral("open"), QStringLiteral("m1"), std::nullopt),
                                 record(QStringLiteral("open"), QStringLiteral("m1"), std::nullopt)},
                                f.polled);
        QCOMPARE(result.processed, 4);
        QCOMPARE(result.created, 3); // records without an id are never duplicates
        QCOMPARE(result.skipped, 1);
        QCOMPARE(result.updated, 2); // delivered, then the first open
        QCOMPARE(f.eventCount(), 3);
        // A second run of the same ids stores nothing new.
        const EventSyncResult again = sync.process_events(
            {record(QStringLiteral("delivered"), QStringLiteral("m1"), QStringLiteral("ev1"))}, f.polled);
        // This time the id is known from the events table, not from an earlier record of the same
        // call.
        QCOMPARE(again.skipped, 1);
        QCOMPARE(f.eventCount(), 3);
    }

    // The Activity API reports a message with its status alone on one poll and with its event list on another
    // (or the other way round). Each event the provider had is stored once over all the polls.
    void anEventPolledTwiceIsStoredOnce_data() {
        QTest::addColumn<QList<QByteArray>>("polls"); // the message as each poll reports it
        QTest::addColumn<QString>("stored");          // event types stored, sorted
        QTest::addColumn<QString>("row");             // the delivery row's status at the end
        QTest::addColumn<QStringList>("earlier");     // "type id" of events an earlier version stored
        // With the status alone there is no event list and no time, so the event has to be derived
        // from the status.
        const QByteArray delivered = R"({"status": "delivered"})";
        // "processed" has two meanings here: as event_name it is a kind of event, as a key it
        // holds the event's time in seconds.
        const QByteArray deliveredListed =
            R"({"status": "delivered", "events": [{"event_name": "processed", "processed": 1766485000},
                {"event_name": "delivered", "processed": 1766485001}]})";
        const QByteArray opened =
            R"({"status": "delivered", "events": [{"event_name": "processed", "processed": 1766485000},
                {"event_name": "delivered", "processed": 1766485001}, {"event_name": "open", "processed": 1766485100}]})";
        // The two opens differ only in their time, 1766485100 and 1766485200, which is what makes
        // them two events.
        const QByteArray openedTwice =
            R"({"status": "delivered", "events": [{"event_name": "processed", "processed": 1766485000},
                {"event_name": "delivered", "processed": 1766485001}, {"event_name": "open", "processed": 1766485100},
                {"event_name": "open", "processed": 1766485200}]})";
        // The status alone does not say whether the message bounced or was dropped; the cases
        // below show it stored as a drop.
        const QByteArray notDelivered = R"({"status": "not_delivered"})";
        const QByteArray bounced =
            R"({"status": "not_delivered", "events": [{"event_name": "processed", "processed": 1766485000},
                {"event_name": "bounce", "processed": 1766485001}]})";
        const QByteArray clicked = R"({"status": "click"})";
        const QByteArray clickedListed =
            R"({"status": "click", "events": [{"event_name": "processed", "processed": 1766485000},
                {"event_name": "delivered", "processed": 1766485001}, {"event_name": "open", "processed": 1766485100},
                {"event_name": "click", "processed": 1766485160}]})";
        const QStringList none;
        // The first poll stores the delivery. The second lists it again with a time, but adds only
        // "processed".
        QTest::newRow("status, then the list") << QList<QByteArray>{delivered, deliveredListed} << "delivered,processed"
                                               << "delivered" << none;
        QTest::newRow("the list, then status") << QList<QByteArray>{deliveredListed, delivered} << "delivered,processed"
                                               << "delivered" << none;
        QTest::newRow("status, then the list with an open")
            << QList<QByteArray>{delivered, opened} << "delivered,open,processed"
            << "opened" << none;
        // Four polls, each adding what is new: the delivery, then processed and the first open,
        // then the second open. The last poll falls back to the status alone and adds nothing, nor
        // does it move the row back from opened.
        QTest::newRow("opens coming in over three polls")
            << QList<QByteArray>{delivered, opened, openedTwice, delivered} << "delivered,open,open,processed"
            << "opened" << none;
        // The failure is already stored as a drop, so the bounce listed later is taken as the same
        // failure: no second event, and the row stays failed.
        QTest::newRow("not delivered, then the bounce listed")
            << QList<QByteArray>{notDelivered, bounced} << "dropped,processed"
            << "failed" << none;
        // The other way round the exact event comes first, and the vague status adds no drop
        // beside it.
        QTest::newRow("the bounce listed, then not delivered")
            << QList<QByteArray>{bounced, notDelivered} << "bounce,processed"
            << "bounced" << none;
        // The click stored first cannot move a row still "sent"; once the list has moved it to opened, the
        // click, already stored, moves it on.
        QTest::newRow("click status alone, then the list")
            << QList<QByteArray>{clicked, clickedListed} << "click,delivered,open,processed"
            << "clicked" << none;
        // An earlier version named every listed event "poll_<msg>_<event>_<processed>".
        QTest::newRow("events stored under the earlier ids")
            << QList<QByteArray>{opened} << "delivered,open,processed"
            << "opened"
            << QStringList{QStringLiteral("processed poll_m1.filter1_processed_1766485000"),
                           QStringLiteral("delivered poll_m1.filter1_delivered_1766485001"),
                           QStringLiteral("open poll_m1.filter1_open_1766485100")};
        // The three stored ids cover the first open only. The one at 1766485200 is new, which
        // makes four events.
        QTest::newRow("a later open stays new beside the earlier ids")
            << QList<QByteArray>{openedTwice} << "delivered,open,open,processed"
            << "opened"
            << QStringList{QStringLiteral("processed poll_m1.filter1_processed_1766485000"),
                           QStringLiteral("delivered poll_m1.filter1_delivered_1766485001"),
                           QStringLiteral("open poll_m1.filter1_open_1766485100")};
    }
    void anEventPolledTwiceIsStoredOnce() {
        QFETCH(QList<QByteArray>, polls);
        QFETCH(QString, stored);
        QFETCH(QString, row);
        QFETCH(QStringList, earlier);
        Fixture f;
        // The row starts as sent even where earlier events are already stored, so in those cases
        // it is the repeated events that have to move it to opened.
        const qint64 rowId = addDelivery(*f.s, f.polled, f.reader, QStringLiteral("sent"), QStringLiteral("m1"), T0);
        // Each entry is split at its first space: the event type before it, the event id after it.
        for (const QString& e : earlier)
            addEvent(*f.s, f.polled, e.section(QLatin1Char(' '), 0, 0), T0, QStringLiteral("reader@example.org"),
                     e.section(QLatin1Char(' '), 1), QStringLiteral("m1.filter1"));
        // Skip leaves out events that match no row, so the expected events also prove that
        // "m1.filter1" was matched to the row with "m1".
        EventSyncService sync(*f.s, EventSyncService::Unmatched::Skip);
        for (const QByteArray& poll : polls) {
            // The id and the address are the same in all polls and are added here, so that the
            // data rows show only what differs between polls.
            QJsonObject data = QJsonDocument::fromJson(poll).object();
            data.insert(QStringLiteral("msg_id"), QStringLiteral("m1.filter1"));
            data.insert(QStringLiteral("to_email"), QStringLiteral("reader@example.org"));
            // Goes through the poller instead of hand-made records, because the ids it gives to
            // events are what makes a repeated event recognisable.
            const std::optional<ActivityMessage> message = ActivityPoller::_parse_message(data);
            QVERIFY(message);
            sync.process_events(ActivityPoller::convert_to_event_payloads({*message}), f.polled);
            // Each poll is committed by itself, so the next one meets the events as stored data.
            f.s->commit();
        }
        QStringList types;
        // Sorted by type, so that the result does not depend on which poll brought an event first.
        auto q = f.s->query("SELECT event_type FROM email_events ORDER BY event_type");
        while (q.next())
            types << q.toText(0);
        QCOMPARE(types.join(QLatin1Char(',')), stored);
        QCOMPARE(deliveryStatus(*f.s, rowId), row);
    }

    // A failure first polled as a status alone stores a place-holder; the poll that lists its event with the
    // provider's reason puts that reason in its place.
    void aLaterPollListsTheFailureReason_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("listed");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("reason");
        const QByteArray bounceListed =
            "{\"events\": [{\"event_name\": \"processed\", \"processed\": 1766485000}, {\"event_name\": "
            "\"bounce\", \"processed\": 1766485001, \"reason\": \"550 5.1.1 User unknown\"}]}";
        const QByteArray droppedListed =
            "{\"events\": [{\"event_name\": \"processed\", \"processed\": 1766485000}, {\"event_name\": "
            "\"dropped\", \"processed\": 1766485001, \"reason\": \"Bounced Address\"}]}";
        QTest::newRow("bounce") << QByteArray("bounce") << bounceListed << "bounced"
                                << "550 5.1.1 User unknown";
        // The row became failed through the status alone. The bounce listed later supplies the
        // reason but does not turn the row into bounced, although the two names differ.
        QTest::newRow("not delivered, then a bounce") << QByteArray("not_delivered") << bounceListed << "failed"
                                                      << "550 5.1.1 User unknown";
        QTest::newRow("not delivered, then a drop") << QByteArray("not_delivered") << droppedListed << "failed"
                                                    << "Bounced Address";
    }
    void aLaterPollListsTheFailureReason() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, listed);
        QFETCH(QString, row);
        QFETCH(QString, reason);
        Fixture f;
        const qint64 rowId = addDelivery(*f.s, f.polled, f.reader, QStringLiteral("sent"), QStringLiteral("m1"), T0);
        EventSyncService sync(*f.s, EventSyncService::Unmatched::Skip);
        // Takes the object by value, so the keys added here go into a copy. The status is the same
        // in both polls; what the second one adds is the event list.
        const auto poll = [&](QJsonObject data) {
            data.insert(QStringLiteral("msg_id"), QStringLiteral("m1.filter1"));
            data.insert(QStringLiteral("to_email"), QStringLiteral("reader@example.org"));
            data.insert(QStringLiteral("status"), QString::fromLatin1(first));
            const std::optional<ActivityMessage> message = ActivityPoller::_parse_message(data);
            QVERIFY(message);
            sync.process_events(ActivityPoller::convert_to_event_payloads({*message}), f.polled);
            f.s->commit();
        };
        // An empty object stands for the poll without an event list: status, id and address are
        // all the parser gets.
        poll(QJsonObject());
        QCOMPARE(deliveryStatus(*f.s, rowId), row);
        // Shows that the reason was not there before the second poll, so the check after it really
        // tests the replacement.
        QVERIFY(f.errorText(rowId) != reason);
        poll(QJsonDocument::fromJson(listed).object());
        QCOMPARE(deliveryStatus(*f.s, rowId), row);
        QCOMPARE(f.errorText(rowId), reason);
        // One event carries the reason, so the listed failure did not end up as a second event
        // with the same text.
        QCOMPARE(f.eventCount("bounce_reason IS NOT NULL"), 1);
    }

    // The provider reports "<id>.<suffix>" for the id it returned at send time; the event belongs to the
    // campaign of that row, whichever campaign was polled.
    void messageIdsMatchWithTheProviderSuffix() {
        Fixture f;
        const qint64 row = addDelivery(*f.s, f.earlier, f.reader, QStringLiteral("sent"), QStringLiteral("abc"), T0);
        // "abcd" begins with "abc": a search for rows whose id merely starts with the reported one
        // would move this row as well.
        const qint64 other = addDelivery(*f.s, f.polled, addSubscriber(*f.s, QStringLiteral("o@example.org")),
                                         QStringLiteral("sent"), QStringLiteral("abcd"), T0);
        EventSyncService sync(*f.s, EventSyncService::Unmatched::Skip);
        const EventSyncResult result = sync.process_events(
            {record(QStringLiteral("delivered"), QStringLiteral("abc.filter0001p1las1-4321-5F8B.0"),
                    QStringLiteral("e1")),
             record(QStringLiteral("delivered"), QStringLiteral("abcx.filter0001"), QStringLiteral("e2")),
             record(QStringLiteral("delivered"), QStringLiteral("zzz.filter0001"), QStringLiteral("e3"))},
            f.polled);
        QCOMPARE(result.created, 1);
        QCOMPARE(result.updated, 1);
        QCOMPARE(result.unmatched, 2); // "abcx" is not "abc" plus a suffix, and "zzz" is nobody's
        // An event left out for lack of a row still counts as processed: one created and two
        // unmatched make three.
        QCOMPARE(result.processed, 3);
        QCOMPARE(deliveryStatus(*f.s, row), QStringLiteral("delivered"));
        QCOMPARE(deliveryStatus(*f.s, other), QStringLiteral("sent"));
        QCOMPARE(f.eventCount(), 1);
        // Stored under the campaign of the matching row, even though the call named the polled
        // one.
        QCOMPARE(f.eventCount(("campaign_id = " + std::to_string(f.earlier)).c_str()), 1);
    }

    void unmatchedEventsAreStoredOnlyWhenAsked() {
        Fixture f;
        // No row has the message id "sim_7". Store keeps such an event under the campaign passed
        // to the call, as there is no row to name another.
        EventSyncService sync(*f.s, EventSyncService::Unmatched::Store);
        const EventSyncResult result = sync.process_events(
            {record(QStringLiteral("delivered"), QStringLiteral("sim_7"), QStringLiteral("sim_00000000000000aa"))},
            f.polled);
        QCOMPARE(result.created, 1);
        // The counter stands for events left out, so an event that matches no row but is stored
        // does not raise it.
        QCOMPARE(result.unmatched, 0);
        QCOMPARE(f.eventCount(("campaign_id = " + std::to_string(f.polled)).c_str()), 1);
    }

    // An event names its subscriber by address: one stored with capitals (by another program) is found too.
    void eventsFindTheirSubscriberInAnyLetterCase() {
        Fixture f;
        // Inserted by SQL, so that the address keeps its capitals whatever the helper for
        // subscribers does with them.
        f.s->exec("INSERT INTO subscribers (email, consent_given, created_at, updated_at) VALUES "
                  "('Ivy.Lee@Example.org', 1, '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000')");
        const qint64 ivy = *f.s->scalarInt("SELECT id FROM subscribers WHERE email = 'Ivy.Lee@Example.org'");
        // There are no delivery rows in this test, so with Skip neither event would be stored and
        // there would be no subscriber to look at.
        EventSyncService sync(*f.s, EventSyncService::Unmatched::Store);
        // Both directions are covered: a stored address with capitals and an event in lower case,
        // then the Fixture's reader with capitals in the event.
        sync.process_events({record(QStringLiteral("open"), QStringLiteral("m1"), QStringLiteral("e1"),
                                    QStringLiteral("ivy.lee@example.org")),
                             record(QStringLiteral("open"), QStringLiteral("m2"), QStringLiteral("e2"),
                                    QStringLiteral("READER@example.org"))},
                            f.polled);
        QCOMPARE(f.eventCount(("subscriber_id = " + std::to_string(ivy)).c_str()), 1);
        QCOMPARE(f.eventCount(("subscriber_id = " + std::to_string(f.reader)).c_str()), 1);
    }

    // Bad records are counted as errors with the validation's text and the rest of the run goes on.
    void badRecordsAreErrorsAndTheRestGoesOn() {
        Fixture f;
        const qint64 row = addDelivery(*f.s, f.polled, f.reader, QStringLiteral("sent"), QStringLiteral("m1"), T0);
        RecordDict farFuture = record(QStringLiteral("open"), QStringLiteral("m1"), QStringLiteral("e3"));
        // Entry 3 is the timestamp, see record(). As seconds, 1.0e15 is more than 31 million
        // years, far beyond a four-digit year.
        farFuture[3].second = 1.0e15;
        EventSyncService sync(*f.s, EventSyncService::Unmatched::Skip);
        // The good record stands last, so it is stored only if the three before it do not end the
        // run.
        const EventSyncResult result = sync.process_events(
            {record(QStringLiteral("unknown"), QStringLiteral("m1"), QStringLiteral("e1")),
             record(QStringLiteral("delivered"), QStringLiteral("m1"), QStringLiteral("e2"), QString()), farFuture,
             record(QStringLiteral("delivered"), QStringLiteral("m1"), QStringLiteral("e4"))},
            f.polled);
        QCOMPARE(result.errors.size(), 3);
        // The errors keep the order of their records. Only the start of the text is compared, as
        // the list of valid values follows it.
        QVERIFY2(result.errors[0].startsWith(QStringLiteral("Invalid event type: unknown. Valid values: ")),
                 qPrintable(result.errors[0]));
        QCOMPARE(result.errors[1], QStringLiteral("Email address is required"));
        QVERIFY2(result.errors[2].startsWith(QStringLiteral("timestamp out of range")), qPrintable(result.errors[2]));
        QCOMPARE(result.created, 1);
        QCOMPARE(deliveryStatus(*f.s, row), QStringLiteral("delivered"));
    }

    void oneIdOnSeveralRowsIsReported() {
        Fixture f;
        addDelivery(*f.s, f.polled, f.reader, QStringLiteral("sent"), QStringLiteral("dup"), T0);
        addDelivery(*f.s, f.earlier, f.reader, QStringLiteral("sent"), QStringLiteral("dup"), T0);
        EventSyncService sync(*f.s);
        // The id alone cannot say which of the two rows is meant. The event is stored once,
        // neither row moves, and the ambiguity is reported as an error.
        const EventSyncResult result = sync.process_events(
            {record(QStringLiteral("delivered"), QStringLiteral("dup"), QStringLiteral("e1"))}, f.polled);
        QCOMPARE(result.created, 1);
        QCOMPARE(result.errors.size(), 1);
        QCOMPARE(result.updated, 0);
        // One record, yet processed is 2: it counts once as created and once as an error.
        QCOMPARE(result.processed, 2);
    }

    void replayMovesTheRowOnce() {
        Fixture f;
        const qint64 row = addDelivery(*f.s, f.polled, f.reader, QStringLiteral("sent"), QStringLiteral("m1"), T0);
        // These events are put straight into the table, so the row is still sent while its history
        // already reaches a click.
        addEvent(*f.s, f.polled, QStringLiteral("delivered"), T0.addSecs(60), QStringLiteral("reader@example.org"),
                 QStringLiteral("a"), QStringLiteral("m1"));
        addEvent(*f.s, f.polled, QStringLiteral("open"), T0.addSecs(120), QStringLiteral("reader@example.org"),
                 QStringLiteral("b"), QStringLiteral("m1"));
        addEvent(*f.s, f.polled, QStringLiteral("click"), T0.addSecs(180), QStringLiteral("reader@example.org"),
                 QStringLiteral("c"), QStringLiteral("m1"));
        // The return value counts rows, not steps: delivered, open and click move the same row and
        // give 1.
        QCOMPARE(EventSyncService(*f.s).sync_delivery_from_events(f.polled), 1);
        QCOMPARE(deliveryStatus(*f.s, row), QStringLiteral("clicked"));
    }

    // A bounce first listed as a status alone takes its reason from the poll that lists it, once; a reason the row
    // has already is kept.
    void aLaterPollGivesTheBounceItsReason() {
        Fixture f;
        const qint64 row = addDelivery(*f.s, f.polled, f.reader, QStringLiteral("sent"), QStringLiteral("m1"), T0);
        EventSyncService sync(*f.s);
        sync.process_events({record(QStringLiteral("bounce"), QStringLiteral("m1"), QStringLiteral("ev1"))}, f.polled);
        QCOMPARE(f.errorText(row), QStringLiteral("Unknown bounce reason"));
        RecordDict again = record(QStringLiteral("bounce"), QStringLiteral("m1"), QStringLiteral("ev1"));
        again.append({QStringLiteral("reason"), QStringLiteral("550 5.1.1 User unknown")});
        QCOMPARE(sync.process_events({again}, f.polled).updated, 1);
        QCOMPARE(f.errorText(row), QStringLiteral("550 5.1.1 User unknown"));
        // Again the same id, with a different reason. The row now has a real one, so nothing
        // changes and updated is 0.
        RecordDict other = record(QStringLiteral("bounce"), QStringLiteral("m1"), QStringLiteral("ev1"));
        other.append({QStringLiteral("reason"), QStringLiteral("552 Mailbox full")});
        QCOMPARE(sync.process_events({other}, f.polled).updated, 0);
        QCOMPARE(f.errorText(row), QStringLiteral("550 5.1.1 User unknown"));
        // The late reason changed the text alone; the status is still the one set by the first
        // record.
        QCOMPARE(deliveryStatus(*f.s, row), QStringLiteral("bounced"));
    }
};

// The moc output is included after this line because the test class with its Q_OBJECT macro lives
// in a source file and not in a header.
QTEST_GUILESS_MAIN(TestEventSync)
#include "test_event_sync.moc"
