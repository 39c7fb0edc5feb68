/*
 * Stores records through their repositories in a temporary database and checks what deletes take
 * along, what an insert fills in, and whether values come back unchanged. The delete tests start
 * from Graph, which links two subscribers, a campaign, a segment and a schedule, and keeps their
 * ids. Each test opens its own database, so the expected counts depend only on the rows it made
 * itself. The last test writes texts unknown to the enumerations by plain SQL, to show that such
 * rows still load and fail only on conversion.
 */
#include "models/audit_log.h"
#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/email_event.h"
#include "models/email_template.h"
#include "models/schedule_execution_history.h"
#include "models/scheduled_campaign.h"
#include "models/segment.h"
#include "models/segment_membership.h"
#include "models/segment_rule.h"
#include "models/subscriber.h"
#include "models/tag.h"
#include "models/unsubscribe_token.h"
#include "repositories/base_repository.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;

namespace {
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// A table name cannot be bound as a parameter, so it is joined into the statement; the callers
// here pass literals. Without a result the count is -1, which matches no expected count.
qint64 countOf(Session& session, const char* table) {
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    return session.scalarInt(sql.c_str()).value_or(-1);
}

// One subscriber and one campaign with a row in every dependent table.
struct Graph {
    qint64 subscriber = 0, other = 0, campaign = 0, segment = 0, schedule = 0;

    // Creates parents before children, since every dependent row needs an id that create has
    // filled in on the parent. Changing the order would read an id that is still empty.
    explicit Graph(Session& session) {
        Subscriber a(s("a@example.org")), b(s("b@example.org"));
        BaseRepository<Subscriber>(session).create(a);
        BaseRepository<Subscriber>(session).create(b);
        // The id is an optional that create fills in on the object passed to it, so it may be
        // dereferenced only from here on.
        subscriber = *a.id;
        other = *b.id;
        Segment seg(s("Donors"));
        BaseRepository<Segment>(session).create(seg);
        segment = *seg.id;
        // Adding the rule to the segment object does not store it as far as this code relies on;
        // the returned rule gets its own create below.
        SegmentRule rule = seg.add_rule(SegmentField::EMAIL, SegmentOperator::CONTAINS, s("@"));
        BaseRepository<SegmentRule>(session).create(rule);
        Campaign c(s("Spring"), s("Hello"), s("<p>Hi</p>"));
        // Links the campaign to the segment, so that deleting the segment has a reference to
        // clear.
        c.set_segment_id(segment);
        BaseRepository<Campaign>(session).create(c);
        campaign = *c.id;
        // Both subscribers get one row in each of four tables. Deleting one of them must therefore
        // leave exactly one row in each, which tells a correct delete from one that removes too
        // much or nothing.
        for (qint64 sub : {subscriber, other}) {
            DeliveryLog log(campaign, sub);
            BaseRepository<DeliveryLog>(session).create(log);
            EmailEvent e = EmailEvent::from_sendgrid_webhook(
                {{s("event"), s("open")}, {s("email"), s("x@example.org")}}, campaign, sub);
            BaseRepository<EmailEvent>(session).create(e);
            UnsubscribeToken t = UnsubscribeToken::create_for_send(sub, campaign);
            BaseRepository<UnsubscribeToken>(session).create(t);
            SegmentMembership m(segment, sub);
            BaseRepository<SegmentMembership>(session).create(m);
        }
        ScheduledCampaign sc(campaign, DateTime::fromParts(2030, 1, 1));
        BaseRepository<ScheduledCampaign>(session).create(sc);
        schedule = *sc.id;
        ScheduleExecutionHistory h;
        // The history row refers to the schedule and not to the campaign, so a campaign delete
        // reaches it only by way of the schedule.
        h.set_scheduled_campaign_id(schedule);
        h.set_status(s("completed"));
        BaseRepository<ScheduleExecutionHistory>(session).create(h);
    }
};
} // namespace

class TestRecordStorage : public QObject {
    Q_OBJECT
private slots:
    void deletingASubscriberTakesItsRowsAlong() {
        test::TempDatabase db;
        auto session = db.session();
        Graph g(*session);
        QVERIFY(BaseRepository<Subscriber>(*session).delete_by_id(g.subscriber));
        // Events go too, not merely lose their subscriber (the foreign key alone would set NULL).
        QCOMPARE(session->scalarInt("SELECT count(*) FROM email_events WHERE subscriber_id IS NULL"), 0);
        // Two events were stored, one for each subscriber, so one must remain; the same holds for
        // the three tables below.
        QCOMPARE(countOf(*session, "email_events"), 1);
        QCOMPARE(countOf(*session, "delivery_logs"), 1);
        QCOMPARE(countOf(*session, "unsubscribe_tokens"), 1);
        QCOMPARE(countOf(*session, "segment_memberships"), 1);
        // A count of one does not say whose row survived, so this confirms that it belongs to the
        // other subscriber.
        QCOMPARE(session->scalarInt("SELECT count(*) FROM delivery_logs WHERE subscriber_id = ?", g.other), 1);
    }

    void deletingACampaignTakesItsRowsAlong() {
        test::TempDatabase db;
        auto session = db.session();
        Graph g(*session);
        QVERIFY(BaseRepository<Campaign>(*session).delete_by_id(g.campaign));
        // The history table lies two steps away: the campaign takes its schedule along, and the
        // schedule its history.
        for (const char* table : {"delivery_logs", "email_events", "scheduled_campaigns", "schedule_execution_history",
                                  "unsubscribe_tokens", "campaigns"})
            QVERIFY2(countOf(*session, table) == 0, table);
        // Subscribers and segments are independent of the campaign and must stay.
        QCOMPARE(countOf(*session, "subscribers"), 2);
        QCOMPARE(countOf(*session, "segments"), 1);
    }

    void deletingASegmentTakesRulesAndMemberships() {
        test::TempDatabase db;
        auto session = db.session();
        Graph g(*session);
        QVERIFY(BaseRepository<Segment>(*session).delete_by_id(g.segment));
        QCOMPARE(countOf(*session, "segment_rules"), 0);
        QCOMPARE(countOf(*session, "segment_memberships"), 0);
        // The campaign outlives its segment and only loses the reference to it, unlike the rules
        // and memberships, which are deleted.
        const auto c = BaseRepository<Campaign>(*session).get_by_id(g.campaign);
        QVERIFY(c);
        QVERIFY(!c->segment_id());
    }

    void deletingAScheduleTakesItsHistory() {
        test::TempDatabase db;
        auto session = db.session();
        Graph g(*session);
        QVERIFY(BaseRepository<ScheduledCampaign>(*session).delete_by_id(g.schedule));
        QCOMPARE(countOf(*session, "schedule_execution_history"), 0);
        // Deletion does not work upwards: the campaign that the schedule belonged to is kept.
        QCOMPARE(countOf(*session, "campaigns"), 1);
    }

    void insertFillsDefaultsAndCommonColumns() {
        test::TempDatabase db;
        auto session = db.session();
        Graph g(*session);
        const DateTime at = DateTime::fromParts(2024, 8, 1, 12, 0, 0, 5);
        // Set only after the graph is built, and before the inserts whose times are compared with
        // it.
        test::FakeClock clock(at);

        DeliveryLog log(g.campaign, g.other);
        // A new log has no times at all, so the values checked after create must come from the
        // insert.
        QVERIFY(!log.timestamp() && !log.created_at && !log.updated_at);
        BaseRepository<DeliveryLog>(*session).create(log);
        QCOMPARE(log.timestamp(), OptDateTime(at));
        QCOMPARE(log.created_at, OptDateTime(at));
        // Only the order of the two times is required here, not that they are equal.
        QVERIFY(*log.created_at <= *log.updated_at);

        UnsubscribeToken tok;
        tok.set_subscriber_id(g.other);
        tok.set_campaign_id(g.campaign);
        BaseRepository<UnsubscribeToken>(*session).create(tok);
        // No token text was set, yet the stored record must have one, 43 characters long.
        QCOMPARE(tok.token().size(), 43);

        const auto loadedLog = BaseRepository<DeliveryLog>(*session).get_by_id(*log.id);
        QCOMPARE(loadedLog->timestamp(), OptDateTime(at));
        // The test never set a status, so "queued" is the default for a new log.
        QCOMPARE(loadedLog->status(), s("queued"));
        const auto loadedTok = BaseRepository<UnsubscribeToken>(*session).get_by_id(*tok.id);
        // The object in memory and the stored row must hold the same token; one generated for the
        // row alone would differ.
        QCOMPARE(loadedTok->token(), tok.token());

        ScheduleExecutionHistory h;
        h.set_scheduled_campaign_id(g.schedule);
        h.set_status(s("failed"));
        h.set_duration_ms(12);
        BaseRepository<ScheduleExecutionHistory>(*session).create(h);
        QCOMPARE(h.executed_at(), OptDateTime(at));
        AuditLog a;
        a.set_action_type(AuditActionType::SYSTEM_STARTUP);
        a.set_affected_table(s("app"));
        BaseRepository<AuditLog>(*session).create(a);
        QCOMPARE(a.timestamp(), OptDateTime(at));
        // Details were not set either, and load as an empty JSON object rather than as empty text.
        QCOMPARE(BaseRepository<AuditLog>(*session).get_by_id(*a.id)->details(), s("{}"));
    }

    void everyColumnRoundTrips() {
        test::TempDatabase db;
        auto session = db.session();
        EmailTemplate t(s("Welcome"), TemplateCategory::WELCOME, s("<p>{{name}}</p>"), s("Welcome!"));
        t.set_preview_text(s("pre"));
        // The two flags get opposite values, so columns swapped in reading or writing would show
        // up.
        t.set_is_builtin(true);
        t.set_is_active(false);
        // Stored before the campaign, which needs the template's id below.
        BaseRepository<EmailTemplate>(*session).create(t);
        Campaign c(s("Spring"), s("Hello"), s("<p>Hi</p>"));
        c.set_content_data(s("{\"blocks\": []}"));
        c.set_sendgrid_template_id(s("d-1"));
        c.set_template_id(*t.id);
        c.set_from_email(s("org@example.org"));
        c.set_from_name(s("Org"));
        // All six microsecond digits are in use, so a loss of precision in storage would be
        // noticed.
        c.set_scheduled_for(DateTime::fromParts(2030, 5, 6, 7, 8, 9, 123456));
        c.set_status(CampaignStatus::SCHEDULED);
        BaseRepository<Campaign>(*session).create(c);
        const auto lc = BaseRepository<Campaign>(*session).get_by_id(*c.id);
        // Compares whatever to_dict reports, so a new column is covered here only if it appears
        // there and is given a telling value above.
        QCOMPARE(lc->to_dict(), c.to_dict());
        const auto lt = BaseRepository<EmailTemplate>(*session).get_by_id(*t.id);
        QCOMPARE(lt->to_dict(), t.to_dict());

        Tag tag(s("VIP"), s("ABCDEF"), s("big givers"));
        tag.set_usage_count(4);
        BaseRepository<Tag>(*session).create(tag);
        QCOMPARE(BaseRepository<Tag>(*session).get_by_id(*tag.id)->to_dict(), tag.to_dict());

        Subscriber sub(s("z@example.org"), s("Zed"));
        sub.set_tags({s("a"), s("b")});
        sub.set_consent_given(true);
        sub.set_consent_date(DateTime::fromParts(2020, 1, 1));
        BaseRepository<Subscriber>(*session).create(sub);
        QCOMPARE(BaseRepository<Subscriber>(*session).get_by_id(*sub.id)->to_dict(), sub.to_dict());

        // A template still in use cannot be deleted (no ON DELETE action on the reference).
        QVERIFY_THROWS_EXCEPTION(IntegrityError, session->exec("DELETE FROM email_templates WHERE id = ?", *t.id));
    }

    void unknownStoredTextLoadsButDoesNotConvert() {
        test::TempDatabase db;
        auto session = db.session();
        Graph g(*session);
        // Plain SQL goes past the setters of the records, which is how texts outside the
        // enumerations get into the rows.
        session->exec("UPDATE campaigns SET status = 'archived' WHERE id = ?", g.campaign);
        // With no WHERE clause both logs are changed, so the check further down may take whichever
        // comes first.
        session->exec("UPDATE delivery_logs SET status = 'lost'");
        session->exec("UPDATE segments SET combine_operator = 'xor'");
        session->exec("UPDATE segment_rules SET field = 'phone', operator = 'like'");
        session->exec("INSERT INTO email_templates (name, category, subject_template, html_body, is_builtin, "
                      "is_active, created_at, updated_at) VALUES ('t', 'promo', '', 'b', 0, 1, "
                      "'2024-01-01 00:00:00', '2024-01-01 00:00:00')");
        session->exec("INSERT INTO audit_logs (action_type, affected_table, details, timestamp, created_at, "
                      "updated_at) VALUES ('login', 'users', '{}', '2024-01-01 00:00:00', '2024-01-01 00:00:00', "
                      "'2024-01-01 00:00:00')");

        const auto c = BaseRepository<Campaign>(*session).get_by_id(g.campaign);
        QCOMPARE(c->status(), s("archived"));
        // status() hands out the stored text as it is, while get_status() has to find a member for
        // it and throws when there is none. The other records below follow the same split.
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, c->get_status());
        const auto d = BaseRepository<DeliveryLog>(*session).get_all();
        QCOMPARE(d.at(0).status(), s("lost"));
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, d.at(0).get_status());
        const auto seg = BaseRepository<Segment>(*session).get_by_id(g.segment);
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, seg->get_combine_operator());
        const auto rule = BaseRepository<SegmentRule>(*session).get_all().at(0);
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, rule.get_field());
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, rule.get_operator());
        // The graph creates no templates, so the first one is the row inserted above; the same
        // goes for the audit log below.
        const auto t = BaseRepository<EmailTemplate>(*session).get_all().at(0);
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, t.get_category());
        // For display, the stored text itself stands in when the category is unknown, so showing
        // such a template does not throw.
        QCOMPARE(t.get_category_display(), s("promo"));
        const auto a = BaseRepository<AuditLog>(*session).get_all().at(0);
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, a.get_action_type());
    }
};

QTEST_GUILESS_MAIN(TestRecordStorage)
#include "test_record_storage.moc"
