/*
 * Checks the status rules of campaigns and delivery logs against transition tables written out as
 * text, independently of the code under test. A table is parsed and crossed with the enum's values
 * to give one row per from/to pair, and each row then drives a real object through an allowed or a
 * refused move. The remaining slots cover what surrounds those moves: the mark operations, error
 * texts, validators, scheduling and printed forms. A fake clock is installed wherever a time stamp
 * or a comparison with the present is checked.
 */
#include "models/campaign.h"
#include "models/delivery_log.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;

namespace {
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// "from>to,to|from>..." as the tables are written down.
QMap<QString, QStringList> parseTable(const char* text) {
    QMap<QString, QStringList> out;
    for (const QString& row : s(text).split(QLatin1Char('|'))) {
        const QStringList parts = row.split(QLatin1Char('>'));
        out[parts[0]] = parts[1].split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    return out;
}

// Builds the list as error messages print it: sent and failed give "['sent', 'failed']", and no
// targets give "[]". The transition tests also use "[]" as the sign of a final state.
QString bracket(const QStringList& values) {
    QStringList q;
    for (const QString& v : values)
        q << QLatin1Char('\'') + v + QLatin1Char('\'');
    return QLatin1Char('[') + q.join(s(", ")) + QLatin1Char(']');
}

// The order of targets within a row matters, because it is compared as text with the list in the
// error message. The order of the rows does not, since they end up in a map.
const char* const CAMPAIGN_TABLE =
    "draft>scheduled,sending|scheduled>draft,sending|sending>sent,failed|sent>|failed>draft,sending";
const char* const DELIVERY_TABLE = "queued>sent,failed|sent>delivered,bounced,failed|delivered>opened,unsubscribed"
                                   "|opened>clicked,unsubscribed|clicked>unsubscribed|bounced>|failed>|unsubscribed>";

// Covers the full cross product, including moves from a status to itself, so the pairs that must
// be refused are tested as well as the permitted ones. For example, draft->sending expects
// success, while draft->draft and draft->sent expect refusal.
template <class E> void addPairRows(const char* table) {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("targets");
    const auto allowed = parseTable(table);
    for (const QString& from : enumValues<E>())
        for (const QString& to : enumValues<E>())
            QTest::addRow("%s->%s", qPrintable(from), qPrintable(to))
                << from << to << allowed.value(from).contains(to) << bracket(allowed.value(from));
}
} // namespace

class TestStatusRules : public QObject {
    Q_OBJECT
private slots:
    void campaignTransitions_data() { addPairRows<CampaignStatus>(CAMPAIGN_TABLE); }

    void campaignTransitions() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        QFETCH(QString, targets);
        const DateTime now = DateTime::fromParts(2024, 6, 1, 9);
        test::FakeClock clock(now);
        Campaign c(s("n"), s("subject"), s("<p>b</p>"));
        // Direct assignment bypasses the transition rules, which lets a row start from any status
        // without walking a path to it.
        c.set_status(from);
        // The names come from enumValues, so they are expected to convert back; the optional is
        // dereferenced without a check.
        const CampaignStatus target = *enumFromString<CampaignStatus>(to);
        QCOMPARE(c.can_transition_to(target), allowed);
        if (allowed) {
            c.transition_to(target);
            QCOMPARE(c.status(), to);
            // The send time must appear exactly when the target is sent. A move such as
            // sending->failed leaves it unset.
            QCOMPARE(c.sent_at().has_value(), to == QLatin1String("sent"));
            if (c.sent_at())
                QCOMPARE(*c.sent_at(), now);
            return;
        }
        try {
            c.transition_to(target);
            QFAIL("refused move went through");
        } catch (const InvalidArgument& e) {
            // For draft->sent the text is "Cannot transition from draft to sent. Valid
            // transitions: ['scheduled', 'sending']". For a start without targets the list prints
            // as [].
            QCOMPARE(e.message(), s("Cannot transition from %1 to %2. Valid transitions: %3").arg(from, to, targets));
        }
        QCOMPARE(c.status(), from);
        QVERIFY(!c.sent_at());
    }

    void deliveryTransitions_data() { addPairRows<DeliveryStatus>(DELIVERY_TABLE); }

    void deliveryTransitions() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        QFETCH(QString, targets);
        const DateTime before = DateTime::fromParts(2024, 6, 1, 9);
        // The clock stands ten seconds after the time stored in the log, so a stamp renewed by a
        // move can be told from one left untouched.
        test::FakeClock clock(before.addSecs(10));
        DeliveryLog log(1, 2);
        log.set_status(from);
        log.set_timestamp(before);
        log.set_error_message(s("earlier"));
        const DeliveryStatus target = *enumFromString<DeliveryStatus>(to);
        QCOMPARE(log.can_transition_to(target), allowed);
        if (allowed) {
            log.transition_to(target);
            QCOMPARE(log.status(), to);
            QCOMPARE(log.timestamp(), OptDateTime(before.addSecs(10)));
            QCOMPARE(*log.error_message(), s("earlier")); // never cleared by a move
            return;
        }
        try {
            // A reason is passed on purpose: the checks below show that a refused move drops it
            // and keeps the "earlier" text, the status and the old time.
            log.transition_to(target, s("why"));
            QFAIL("refused move went through");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), s("Cannot transition from %1 to %2. Valid transitions: %3").arg(from, to, targets));
        }
        QCOMPARE(log.status(), from);
        QCOMPARE(log.timestamp(), OptDateTime(before));
        QCOMPARE(*log.error_message(), s("earlier"));
        // Reached only for refused pairs, but no table row lists its own status, so each start has
        // at least its self-move refused and gets this check.
        QCOMPARE(log.is_terminal(), targets == QLatin1String("[]"));
    }

    // The two flags are not opposites. Queued and sent are neither, and unsubscribed is final yet
    // not successful, although it can only be reached through delivered, opened or clicked.
    void deliveryOutcomeFlags_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("successful");
        QTest::newRow("queued") << s("queued") << false << false;
        QTest::newRow("sent") << s("sent") << false << false;
        QTest::newRow("delivered") << s("delivered") << false << true;
        QTest::newRow("opened") << s("opened") << false << true;
        QTest::newRow("clicked") << s("clicked") << false << true;
        QTest::newRow("bounced") << s("bounced") << true << false;
        QTest::newRow("failed") << s("failed") << true << false;
        QTest::newRow("unsubscribed") << s("unsubscribed") << true << false;
    }

    void deliveryOutcomeFlags() {
        QFETCH(QString, status);
        QFETCH(bool, terminal);
        QFETCH(bool, successful);
        DeliveryLog log;
        log.set_status(status);
        QCOMPARE(log.is_terminal(), terminal);
        QCOMPARE(log.is_successful(), successful);
    }

    void deliveryMarkOperations() {
        DeliveryLog log(1, 2);
        QCOMPARE(log.status(), s("queued"));
        QVERIFY(!log.timestamp());
        // A queued log may only go to sent or failed, so delivery cannot be recorded before
        // sending.
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, log.mark_delivered());

        log.mark_sent(s("msg-1"));
        QCOMPARE(*log.sendgrid_message_id(), s("msg-1"));
        // A second mark_sent is refused, but the id has been replaced already.
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, log.mark_sent(s("msg-2")));
        QCOMPARE(*log.sendgrid_message_id(), s("msg-2"));
        QCOMPARE(log.status(), s("sent"));

        log.mark_delivered();
        // Clicked is reachable only from opened. The log stays delivered after this refusal, which
        // is why mark_opened still works on the next line.
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, log.mark_clicked());
        log.mark_opened();
        log.mark_clicked();
        QCOMPARE(log.status(), s("clicked"));
        log.transition_to(DeliveryStatus::UNSUBSCRIBED);
        QVERIFY(log.is_terminal());
    }

    void deliveryErrorTexts() {
        DeliveryLog log(1, 2);
        log.mark_sent(std::nullopt);
        QVERIFY(!log.sendgrid_message_id()); // no id returned stays NULL
        // An empty reason counts as no reason: the move to failed goes through and the error
        // message stays NULL.
        log.transition_to(DeliveryStatus::FAILED, s(""));
        QVERIFY(!log.error_message());

        DeliveryLog bounced(1, 3);
        // The old text survives mark_sent, which carries no reason, and is replaced once
        // mark_bounced supplies one.
        bounced.set_error_message(s("old text"));
        bounced.mark_sent(s("m"));
        bounced.mark_bounced(s("mailbox full"));
        QCOMPARE(*bounced.error_message(), s("mailbox full"));

        DeliveryLog failed(1, 4);
        // Failure needs no earlier mark_sent, since queued->failed is an allowed move.
        failed.mark_failed(s("SMTP 550"));
        QCOMPARE(*failed.error_message(), s("SMTP 550"));
    }

    // Text and enum values can both be assigned. Text must match exactly, so "SENT" is refused
    // although "sent" is valid, and a refused text leaves the default status in place.
    void statusValidators() {
        Campaign c;
        QCOMPARE(c.status(), s("draft"));
        try {
            c.set_status(s("archived"));
            QFAIL("accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), s("Invalid campaign status: archived. Valid values: "
                                    "['draft', 'scheduled', 'sending', 'sent', 'failed']"));
        }
        QCOMPARE(c.status(), s("draft"));
        c.set_status(CampaignStatus::SENT);
        QCOMPARE(c.status(), s("sent"));
        QVERIFY(!c.sent_at()); // direct assignment never stamps the send time

        DeliveryLog d;
        try {
            d.set_status(s("SENT"));
            QFAIL("accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), s("Invalid delivery status: SENT. Valid values: ['queued', 'sent', 'delivered', "
                                    "'bounced', 'opened', 'clicked', 'failed', 'unsubscribed']"));
        }
        QCOMPARE(d.status(), s("queued"));
    }

    void campaignSubject_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        // The limit applies after trimming: this input has 1002 characters, of which 998 remain
        // and are accepted. The next row has one more real character and is refused.
        QTest::newRow("998 with blanks") << s("  ") + QString(998, QLatin1Char('s')) + s("  ") << s("");
        QTest::newRow("999") << QString(999, QLatin1Char('s'))
                             << s("Subject must be 998 characters or less (RFC 5322)");
        QTest::newRow("blank") << s(" \t ") << s("Campaign subject is required");
        QTest::newRow("empty") << s("") << s("Campaign subject is required");
    }

    void campaignSubject() {
        QFETCH(QString, input);
        QFETCH(QString, message);
        Campaign c(s("n"), s("Old"), s("b"));
        if (message.isEmpty()) {
            c.set_subject(input);
            QCOMPARE(c.subject(), input.trimmed());
            return;
        }
        try {
            c.set_subject(input);
            QFAIL("accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(c.subject(), s("Old"));
        // The constructor applies the same checks as the setter, so no campaign can be built with
        // a refused subject.
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, Campaign(s("n"), input, s("b")));
    }

    void schedule() {
        const DateTime now = DateTime::fromParts(2024, 6, 1, 9);
        test::FakeClock clock(now);
        Campaign c(s("n"), s("s"), s("b"));
        try {
            // The time must lie strictly ahead; a time equal to the present is refused. The
            // campaign stays a draft, or the valid call further down would fail too.
            c.schedule(now);
            QFAIL("accepted the present");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), s("Scheduled time must be in the future"));
        }
        c.schedule(now.addSecs(3600));
        QCOMPARE(c.status(), s("scheduled"));
        QCOMPARE(c.scheduled_for(), OptDateTime(now.addSecs(3600)));
        try {
            // The new time is itself valid, so the refusal comes from the status alone. The first
            // appointment must survive it, as checked below.
            c.schedule(now.addSecs(7200));
            QFAIL("scheduled twice");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), s("Cannot schedule campaign in scheduled status"));
        }
        QCOMPARE(c.scheduled_for(), OptDateTime(now.addSecs(3600)));

        Campaign sending(s("n"), s("s"), s("b"));
        sending.set_status(CampaignStatus::SENDING);
        try {
            sending.schedule(now.addSecs(60));
            QFAIL("scheduled while sending");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), s("Cannot schedule campaign in sending status"));
        }
        // The status is checked before the time is stored, so a refused call leaves no appointment
        // behind.
        QVERIFY(!sending.scheduled_for());

        QVERIFY(!c.is_ready_to_send());
        // Ready begins at the scheduled moment itself: the campaign was not ready at 9:00 and is
        // at exactly 10:00, with no call on it in between.
        clock.set(now.addSecs(3600));
        QVERIFY(c.is_ready_to_send());
        QVERIFY(!c.is_editable());
        QVERIFY(Campaign().is_editable());
    }

    void stringForms() {
        Campaign c(s("Spring"), s("Hello"), s("b"));
        // An unsaved record prints its id as None, while the readable form uses the name and
        // subject and needs no id.
        QCOMPARE(c.str(), s("<Campaign(id=None, name='Spring', status='draft')>"));
        QCOMPARE(c.readable(), s("Spring: Hello"));
        DeliveryLog d(5, 6);
        d.id = 11;
        QCOMPARE(d.str(), s("<DeliveryLog(id=11, campaign_id=5, subscriber_id=6, status='queued')>"));
        QCOMPARE(d.readable(), s("Delivery #11: queued"));
    }
};

QTEST_GUILESS_MAIN(TestStatusRules)
#include "test_status_rules.moc"
