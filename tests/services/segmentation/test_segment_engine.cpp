/*
 * Runs whole segments against a small set of subscribers whose engagement is known, and checks the
 * members found, their count and the reported rule results. init() rebuilds the data before every
 * test function and table row, so cases may add rows freely. Tables describe rules as plain maps,
 * which rulesFrom turns into SegmentRule objects for a segment that is not saved. The main idea is
 * agreement: the list and count methods must give the same people as evaluating each subscriber
 * alone. build_simple_query is tested apart, because it covers fewer fields and differs on case
 * and null.
 */
#include "models/segment.h"
#include "models/subscriber.h"
#include "services/segmentation/segment_engine.h"
#include "services/segmentation/segment_fixture.h"
#include "support/log_capture.h"
#include "support/repository_assertions.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;

Q_DECLARE_METATYPE(vonnel::SegmentValue)

namespace {

const DateTime NOW = DateTime::fromParts(2024, 6, 15, 12, 0, 0);
DateTime daysAgo(double d) {
    return NOW.addSecs(qint64(-d * 86400));
}

// A rule is kept as a map so that it fits in a QVariantList column; rulesFrom reads the same three
// keys. Without a value the QVariant is invalid, which suits operators such as is_empty and makes
// equals compare with null.
QVariantMap r(const char* field, const char* op, const QVariant& value = QVariant()) {
    return {{QStringLiteral("field"), QString::fromLatin1(field)},
            {QStringLiteral("op"), QString::fromLatin1(op)},
            {QStringLiteral("value"), value}};
}

// Rules are numbered from 0 in the order listed. The enum lookups are dereferenced unchecked, so
// field and operator names in the tables must be ones the enums know.
std::vector<SegmentRule> rulesFrom(const QVariantList& specs) {
    std::vector<SegmentRule> rules;
    qint64 order = 0;
    for (const QVariant& v : specs) {
        const QVariantMap m = v.toMap();
        SegmentRule rule(-1, *enumFromString<SegmentField>(m.value(QStringLiteral("field")).toString()),
                         *enumFromString<SegmentOperator>(m.value(QStringLiteral("op")).toString()),
                         m.value(QStringLiteral("value")), order++);
        rules.push_back(rule);
    }
    return rules;
}

// Takes string literals and stores them as QString. A literal 0 is a null pointer constant and
// prefers this overload to the QVariant one, which is why rows such as "open rate zero" write
// QVariant(0).
QVariantMap r(const char* field, const char* op, const char* value) {
    return r(field, op, QString::fromUtf8(value));
}
// Serves for both levels: a list of rules and a list as the value of one rule, as in the bounds of
// between.
QVariantList vl(std::initializer_list<QVariant> items) {
    return QVariantList(items);
}
QVariantList texts(std::initializer_list<const char*> items) {
    QVariantList out;
    for (const char* t : items)
        out << QString::fromUtf8(t);
    return out;
}

} // namespace

// Segments against four subscribers whose engagement is worked out by hand:
//   alice  Alice, News+Events, consent 10 days ago; 4 deliveries 20 days ago, 1 open 5 days ago, 1 click 36 h ago
//   bob    no name, no tags, no consent; no deliveries, 2 opens 2 days ago
//   carol  Carol, VIP, consent 1 day ago; 2 deliveries 3 days ago, 5 opens within the last hour, no click
//   dave   empty name, consent 400 days ago; no activity
// plus one open event linked to nobody. Every subscriber was created 30 days ago.
class TestSegmentEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;
    std::unique_ptr<test::FakeClock> m_clock;
    std::unique_ptr<Session> m_session;
    // Keyed by the lower-case address, which for carol differs from the spelling she was entered
    // with.
    QHash<QString, qint64> m_ids;

    // Reads the row afresh, so changes made by plain SQL are seen. An address not in m_ids gives
    // id 0, so pass only addresses that init() entered.
    Subscriber byEmail(const QString& email) {
        return *BaseRepository<Subscriber>(*m_session).get_by_id(m_ids.value(email));
    }

private slots:
    // The clock first stands 30 days back, so that the subscribers get that creation time, and
    // moves to NOW before the deliveries and events are written.
    void init() {
        m_db = std::make_unique<test::TempDatabase>();
        m_clock = std::make_unique<test::FakeClock>(daysAgo(30));
        m_session = m_db->session();
        test::SegmentFixture f(*m_session);
        m_ids[QStringLiteral("alice@example.com")] =
            f.subscriber(QStringLiteral("alice@example.com"), QStringLiteral("Alice"),
                         {QStringLiteral("News"), QStringLiteral("Events")}, true, daysAgo(30));
        // The defaults leave bob's name null, unlike dave's empty text below; the rows on missing
        // names tell the two apart.
        m_ids[QStringLiteral("bob@test.org")] = f.subscriber(QStringLiteral("bob@test.org"));
        m_ids[QStringLiteral("carol@sub.example.org")] =
            f.subscriber(QStringLiteral("Carol@Sub.Example.ORG"), QStringLiteral("Carol"), {QStringLiteral("VIP")},
                         true, daysAgo(30));
        m_ids[QStringLiteral("dave@example.com")] =
            f.subscriber(QStringLiteral("dave@example.com"), QString(), {}, true, daysAgo(30));
        m_clock->set(NOW);
        const qint64 alice = m_ids[QStringLiteral("alice@example.com")], bob = m_ids[QStringLiteral("bob@test.org")],
                     carol = m_ids[QStringLiteral("carol@sub.example.org")];
        // Consent dates as the description says (the validator refuses future dates, so set them now).
        m_session->exec("UPDATE subscribers SET consent_date = ? WHERE id = ?", daysAgo(10), alice);
        m_session->exec("UPDATE subscribers SET consent_date = ? WHERE id = ?", daysAgo(1), carol);
        m_session->exec("UPDATE subscribers SET consent_date = ? WHERE email = 'dave@example.com'", daysAgo(400));
        f.deliveries(alice, 4, daysAgo(20));
        f.events(alice, EmailEventType::OPEN, 1, daysAgo(5));
        f.events(alice, EmailEventType::CLICK, 1, NOW.addSecs(-36 * 3600));
        // These events must not be taken for received emails: that total comes from the four
        // delivery rows and is expected to be 4, not 3 or 7.
        f.events(alice, EmailEventType::DELIVERED, 3, daysAgo(1));
        f.events(bob, EmailEventType::OPEN, 2, daysAgo(2));
        f.deliveries(carol, 2, daysAgo(3));
        f.events(carol, EmailEventType::OPEN, 5, NOW.addSecs(-60));
        // Nobody owns this open and the click after it. They would show up as wrong totals or
        // dates if the engine attached events without a subscriber to someone.
        f.events(std::nullopt, EmailEventType::OPEN, 1, NOW);
        f.events(std::nullopt, EmailEventType::CLICK, 1, NOW);
        m_session->commit();
    }
    void cleanup() {
        m_session.reset();
        m_clock.reset();
        m_db.reset();
    }

    void fieldValues_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("field");
        QTest::addColumn<SegmentValue>("expected");
        const QString a = QStringLiteral("alice@example.com"), b = QStringLiteral("bob@test.org"),
                      c = QStringLiteral("carol@sub.example.org"), d = QStringLiteral("dave@example.com");
        QTest::newRow("email lower-cased") << c << "email" << SegmentValue(c);
        QTest::newRow("name") << a << "name" << SegmentValue("Alice");
        QTest::newRow("null name") << b << "name" << SegmentValue();
        QTest::newRow("tags") << a << "tags"
                              << SegmentValue::fromTags({QStringLiteral("News"), QStringLiteral("Events")});
        QTest::newRow("no tags") << b << "tags" << SegmentValue::fromTags({});
        QTest::newRow("consent_given") << b << "consent_given" << SegmentValue(false);
        QTest::newRow("consent_date") << a << "consent_date" << SegmentValue(daysAgo(10));
        QTest::newRow("no consent_date") << b << "consent_date" << SegmentValue();
        QTest::newRow("created_at") << a << "created_at" << SegmentValue(daysAgo(30));
        QTest::newRow("email_domain") << c << "email_domain" << SegmentValue("sub.example.org");
        QTest::newRow("total_emails_received") << a << "total_emails_received" << SegmentValue(4);
        QTest::newRow("total_opens") << a << "total_opens" << SegmentValue(1);
        QTest::newRow("total_opens without deliveries") << b << "total_opens" << SegmentValue(2);
        QTest::newRow("total_clicks") << a << "total_clicks" << SegmentValue(1);
        // Rates are events over delivery rows as a plain fraction: 1 open / 4 deliveries = 0.25.
        QTest::newRow("open_rate a fraction") << a << "open_rate" << SegmentValue(0.25);
        // Repeated opens all count and the rate is not capped: 5 opens / 2 deliveries = 2.5.
        QTest::newRow("open_rate above one") << c << "open_rate" << SegmentValue(2.5);
        // bob has two opens but no deliveries, so there is nothing to divide by and the rate is
        // 0.0, not null.
        QTest::newRow("open_rate without deliveries") << b << "open_rate" << SegmentValue(0.0);
        QTest::newRow("click_rate") << a << "click_rate" << SegmentValue(0.25);
        QTest::newRow("click_rate none") << d << "click_rate" << SegmentValue(0.0);
        // The fixture spaces the four deliveries one second apart, so the last is 3 s after the
        // first.
        QTest::newRow("last_email_date latest row") << a << "last_email_date" << SegmentValue(daysAgo(20).addSecs(3));
        QTest::newRow("no last_email_date") << b << "last_email_date" << SegmentValue();
        QTest::newRow("last_open_date latest") << c << "last_open_date" << SegmentValue(NOW.addSecs(-60));
        QTest::newRow("last_click_date") << a << "last_click_date" << SegmentValue(NOW.addSecs(-36 * 3600));
        // The newer of last open and last click counts. The click 36 hours ago beats the open 5
        // days ago, and 1.5 days is cut to 1.
        QTest::newRow("days since 36 h is 1") << a << "days_since_last_engagement" << SegmentValue(1);
        QTest::newRow("days since opens only") << b << "days_since_last_engagement" << SegmentValue(2);
        QTest::newRow("days since under a day") << c << "days_since_last_engagement" << SegmentValue(0);
        // No open and no click gives null rather than 0, which would claim activity today.
        QTest::newRow("days since nothing") << d << "days_since_last_engagement" << SegmentValue();
    }
    void fieldValues() {
        QFETCH(QString, email);
        QFETCH(QString, field);
        QFETCH(SegmentValue, expected);
        SegmentEngine engine(*m_session);
        // Asks the evaluator for the value directly, before any operator touches it, so a failure
        // here points at the reading of a field.
        const SegmentValue actual =
            engine.evaluator()._get_field_value(*enumFromString<SegmentField>(field), byEmail(email));
        if (actual != expected)
            qWarning() << actual.repr() << "!=" << expected.repr();
        QCOMPARE(actual, expected);
    }

    // Each row is checked three ways that must agree: the member list, the count, and the per-subscriber
    // evaluation (which reads every engagement value with its own query).
    void segments_data() {
        // Expected addresses must be listed in the order get_all returns the subscribers, because
        // the one-by-one list is compared as it stands.
        QTest::addColumn<QString>("combine");
        QTest::addColumn<QVariantList>("rules");
        QTest::addColumn<QStringList>("expected");
        const QString a = QStringLiteral("alice@example.com"), b = QStringLiteral("bob@test.org"),
                      c = QStringLiteral("carol@sub.example.org"), d = QStringLiteral("dave@example.com");
        const QStringList all = {a, b, c, d};
        // With no rules everybody belongs, bob included, who gave no consent; consent filters only
        // through a rule.
        QTest::newRow("no rules, consent or not") << "and" << QVariantList() << all;
        // A date cannot be ordered against 5, so that rule is false for everyone. Under "and" it
        // empties the segment; under "or", in the next row, the email rule still brings in alice,
        // carol and dave.
        QTest::newRow("and with an uncomparable rule")
            << "and" << vl({r("email", "contains", "example"), r("created_at", "greater_than", 5)}) << QStringList();
        QTest::newRow("or with an uncomparable rule")
            << "or" << vl({r("email", "contains", "example"), r("created_at", "greater_than", 5)})
            << QStringList{a, c, d};
        QTest::newRow("tag equals ignoring case") << "and" << vl({r("tags", "equals", "news")}) << QStringList{a};
        QTest::newRow("tag contains") << "and" << vl({r("tags", "contains", "eve")}) << QStringList{a};
        QTest::newRow("tags empty") << "and" << vl({r("tags", "is_empty")}) << QStringList{b, d};
        QTest::newRow("tags not_contains") << "and" << vl({r("tags", "not_contains", "vip")}) << QStringList{a, b, d};
        QTest::newRow("name contains") << "and" << vl({r("name", "contains", "A")}) << QStringList{a, c};
        // bob's null name and dave's empty one both lack the letter, so the negated rule keeps
        // them.
        QTest::newRow("name not_contains") << "and" << vl({r("name", "not_contains", "a")}) << QStringList{b, d};
        QTest::newRow("name is_empty") << "and" << vl({r("name", "is_empty")}) << QStringList{b, d};
        // A missing value means null, and only a null name equals it; dave's empty text does not.
        QTest::newRow("name equals nothing") << "and" << vl({r("name", "equals")}) << QStringList{b};
        // The open counts are 1, 2 and 5 for alice, bob and carol, so both inclusive bounds are
        // met; dave's 0 is below.
        QTest::newRow("opens between 1 and 5")
            << "and" << vl({r("total_opens", "between", vl({1, 5}))}) << QStringList{a, b, c};
        QTest::newRow("opens between 5 and 5")
            << "and" << vl({r("total_opens", "between", vl({5, 5}))}) << QStringList{c};
        QTest::newRow("open rate at least 0.25")
            << "and" << vl({r("open_rate", "greater_or_equal", 0.25)}) << QStringList{a, c};
        // Two different reasons give zero: bob has opens but no deliveries, dave has neither. The
        // whole 0 also equals the computed 0.0.
        QTest::newRow("open rate zero") << "and" << vl({r("open_rate", "equals", QVariant(0))}) << QStringList{b, d};
        QTest::newRow("click rate above zero")
            << "and" << vl({r("click_rate", "greater_than", QVariant(0))}) << QStringList{a};
        QTest::newRow("clicks below one") << "and" << vl({r("total_clicks", "less_than", 1)}) << QStringList{b, c, d};
        QTest::newRow("emails equals number")
            << "and" << vl({r("total_emails_received", "equals", 4)}) << QStringList{a};
        QTest::newRow("emails equals text")
            << "and" << vl({r("total_emails_received", "equals", "4")}) << QStringList();
        // The values are 1, 2, 0 and null; the 0 fails the comparison and the null cannot match.
        QTest::newRow("days since above zero")
            << "and" << vl({r("days_since_last_engagement", "greater_than", QVariant(0))}) << QStringList{a, b};
        QTest::newRow("click in last 2 days")
            << "and" << vl({r("last_click_date", "in_last_days", 2)}) << QStringList{a};
        // alice's click is 36 hours old and so outside 24 hours, and the other three never
        // clicked, which the negated form also accepts.
        QTest::newRow("click not in last day") << "and" << vl({r("last_click_date", "not_in_last_days", 1)}) << all;
        // bob's last open was at noon on 13 June, after the midnight that the bare date means, so
        // only alice's of 10 June is earlier.
        QTest::newRow("open before a date")
            << "and" << vl({r("last_open_date", "before", "2024-06-13")}) << QStringList{a};
        QTest::newRow("last email after")
            << "and" << vl({r("last_email_date", "after", "2024-05-01")}) << QStringList{a, c};
        QTest::newRow("consent after") << "and" << vl({r("consent_date", "after", "2024-06-01T00:00")})
                                       << QStringList{a, c};
        QTest::newRow("consent true") << "and" << vl({r("consent_given", "is_true")}) << QStringList{a, c, d};
        QTest::newRow("domain equals") << "and" << vl({r("email_domain", "equals", "EXAMPLE.com")})
                                       << QStringList{a, d};
        QTest::newRow("updated in last 31 days") << "and" << vl({r("updated_at", "in_last_days", "31")}) << all;
        // carol comes in through her 5 opens and alice through her name, so under "or" the profile
        // rule must not narrow the candidates first.
        QTest::newRow("or of engagement and profile")
            << "or" << vl({r("total_opens", "greater_than", 2), r("name", "equals", "alice")}) << QStringList{a, c};
        // The profile rules leave a single subscriber, whose engagement is then read by id rather than for all.
        QTest::newRow("one left, engagement read by id")
            << "and"
            << vl({r("name", "equals", "alice"), r("total_emails_received", "equals", 4),
                   r("click_rate", "greater_than", QVariant(0)), r("last_open_date", "in_last_days", 10),
                   r("last_email_date", "after", "2024-05-01")})
            << QStringList{a};
        QTest::newRow("one left, engagement rules it out")
            << "and" << vl({r("tags", "equals", "vip"), r("total_clicks", "greater_than", QVariant(0))})
            << QStringList();
        QTest::newRow("one left, opens by id")
            << "and" << vl({r("tags", "equals", "vip"), r("total_opens", "equals", 5)}) << QStringList{c};
        QTest::newRow("one left, days since engagement by id")
            << "and" << vl({r("tags", "equals", "vip"), r("days_since_last_engagement", "less_than", 1)})
            << QStringList{c};
        QTest::newRow("and of three") << "and"
                                      << vl({r("consent_given", "is_true"), r("open_rate", "greater_than", QVariant(0)),
                                             r("email", "contains", "example")})
                                      << QStringList{a, c};
    }
    void segments() {
        QFETCH(QString, combine);
        QFETCH(QVariantList, rules);
        QFETCH(QStringList, expected);
        Segment segment =
            test::SegmentFixture::segment(*enumFromString<SegmentCombineOperator>(combine), rulesFrom(rules));
        SegmentEngine engine(*m_session);

        QCOMPARE(test::emails(engine.get_matching_subscribers(segment)), expected);
        QCOMPARE(engine.count_matching_subscribers(segment), qint64(expected.size()));
        QStringList oneByOne;
        for (const Subscriber& s : BaseRepository<Subscriber>(*m_session).get_all())
            if (engine.evaluate_subscriber(segment, s).matches)
                oneByOne << s.email();
        QCOMPARE(oneByOne, expected);
    }

    // Rules on tags are answered by SQLite over the stored texts; each must give what the rule gives for each
    // subscriber on its own, over texts as older roads stored them (quotes, ";", blanks, other Unicode forms, a
    // piece that is no tag), alone and beside rules SQLite does not answer.
    void tagRulesGiveEachSubscribersOwnResult_data() {
        // No column holds expected members: the answer for each subscriber alone is the yardstick,
        // so rows need no claim about how special letters fold.
        QTest::addColumn<QString>("combine");
        QTest::addColumn<QVariantList>("rules");
        // The stored tag begins with the capital U+0425 and this one with the small U+0445, a pair
        // outside ASCII, which SQLite's built-in case rules do not cover by default.
        QTest::newRow("equals, Cyrillic case") << "and" << vl({r("tags", "equals", "\u0445\u043e\u0440")});
        // The stored word starts with U+0130, whose lower-case form is i followed by a combining
        // dot in the full Unicode mapping but a plain i in the simple one.
        QTest::newRow("equals, dotted I") << "and" << vl({r("tags", "equals", "istanbul")});
        // One sharp s folds to two letters in full Unicode folding, so the stored and the given
        // text differ in length.
        QTest::newRow("equals, sharp s") << "and" << vl({r("tags", "equals", "STRASSE")});
        QTest::newRow("equals, full-width") << "and" << vl({r("tags", "equals", "\uff23\uff48\uff4f\uff52")});
        QTest::newRow("not equals") << "and" << vl({r("tags", "not_equals", "chor")});
        // The accent is given as e plus U+0301, while the stored texts hold the single character
        // U+00E9.
        QTest::newRow("contains, decomposed accent") << "and" << vl({r("tags", "contains", "cafe\u0301")});
        QTest::newRow("contains a hyphen") << "and" << vl({r("tags", "contains", "-")});
        QTest::newRow("contains nothing") << "and" << vl({r("tags", "contains", "")});
        QTest::newRow("not contains") << "and" << vl({r("tags", "not_contains", "VOL")});
        // The Greek word ends in the final sigma U+03C2, whose capital is the same U+03A3 the
        // stored tag ends in; the ordinary small sigma shares that capital.
        QTest::newRow("in list") << "and" << vl({r("tags", "in_list", texts({"\u03c7\u03bf\u03c1\u03bf\u03c2", "chor"}))});
        QTest::newRow("not in list") << "and" << vl({r("tags", "not_in_list", texts({"CHOR", "volunteer"}))});
        QTest::newRow("or of tag rules")
            << "or" << vl({r("tags", "equals", "volunteer"), r("tags", "contains", "\u0425")});
        QTest::newRow("or with a name rule") << "or" << vl({r("tags", "equals", "chor"), r("name", "contains", "o")});
        QTest::newRow("and with a name rule") << "and" << vl({r("tags", "contains", "o"), r("name", "contains", "o")});
        QTest::newRow("and with engagement") << "and" << vl({r("tags", "equals", "chor"), r("total_opens", "greater_than", 0)});
    }
    void tagRulesGiveEachSubscribersOwnResult() {
        QFETCH(QString, combine);
        QFETCH(QVariantList, rules);
        // Several texts carry a trap: ",;" has separators but no tag, and "volunteers" contains
        // volunteer without being equal to it.
        const char* const stored[] = {
            "\"Chor\",\"Caf\u00e9-Treff\"", "chor;Volunteer", " CHOR , caf\u00e9-treff ", "Kinder & Familie,\u0425\u043e\u0440",
            "\u0130stanbul,Stra\u00dfe", "\u03a7\u039f\u03a1\u039f\u03a3", "\uff23\uff48\uff4f\uff52", ",;", "volunteers",
        };
        test::SegmentFixture f(*m_session);
        int i = 0;
        for (const char* tags : stored) {
            // Odd numbers get the name Otto and the others an empty name, and numbers 0, 3 and 6
            // get an open, so name and engagement divide the texts differently.
            const qint64 id = f.subscriber(QStringLiteral("t%1@example.org").arg(i), i % 2 ? QStringLiteral("Otto") : QString());
            // Written straight to the column, since set_tags would take a list of tags and not the
            // raw text.
            m_session->exec("UPDATE subscribers SET tags = ? WHERE id = ?", QString::fromUtf8(tags), id);
            if (i % 3 == 0)
                f.events(id, EmailEventType::OPEN, 1, daysAgo(1));
            ++i;
        }
        m_session->commit();
        Segment segment =
            test::SegmentFixture::segment(*enumFromString<SegmentCombineOperator>(combine), rulesFrom(rules));
        SegmentEngine engine(*m_session);
        QStringList oneByOne;
        for (const Subscriber& s : BaseRepository<Subscriber>(*m_session).get_all())
            if (engine.evaluate_subscriber(segment, s).matches)
                oneByOne << s.email();
        QCOMPARE(test::emails(engine.get_matching_subscribers(segment)), oneByOne);
        QCOMPARE(engine.count_matching_subscribers(segment), qint64(oneByOne.size()));
    }

    void offsetAndLimit_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("offset 2, limit 3") << qint64(3) << qint64(2) << test::sl({"m3", "m4", "m5"});
        // A limit of 0 means no limit, not an empty page.
        QTest::newRow("no limit") << qint64(0) << qint64(0) << test::sl({"m1", "m2", "m3", "m4", "m5", "m6"});
        QTest::newRow("offset only") << qint64(0) << qint64(5) << test::sl({"m6"});
        QTest::newRow("offset past the end") << qint64(2) << qint64(6) << QStringList();
    }
    void offsetAndLimit() {
        QFETCH(qint64, limit);
        QFETCH(qint64, offset);
        QFETCH(QStringList, expected);
        test::SegmentFixture f(*m_session);
        for (int i = 1; i <= 6; ++i) {
            f.subscriber(QStringLiteral("m%1@members.org").arg(i));
            // Non-members stand before and between the members, so offset and limit must count
            // matches. Counted over all rows in creation order, an offset of 2 would skip only
            // alice and bob, and the page would start at m1.
            f.subscriber(QStringLiteral("x%1@other.org").arg(i));
        }
        Segment segment = test::SegmentFixture::segment(
            SegmentCombineOperator::AND,
            {test::SegmentFixture::rule(SegmentField::EMAIL_DOMAIN, SegmentOperator::EQUALS,
                                        QStringLiteral("members.org"))});
        SegmentEngine engine(*m_session);
        QStringList got;
        for (const QString& e : test::emails(engine.get_matching_subscribers(segment, limit, offset)))
            got << e.section(QLatin1Char('@'), 0, 0);
        QCOMPARE(got, expected);
    }

    void spreadOutIdsGiveTheSameMembers() {
        // Ids far apart make the bulk path keep its aggregates in a hash instead of a vector indexed by id.
        m_session->exec("INSERT INTO subscribers (id, email, consent_given, created_at, updated_at) "
                        "VALUES (10000000, 'far@away.org', 0, ?, ?)",
                        NOW, NOW);
        test::SegmentFixture f(*m_session);
        f.deliveries(10000000, 1, daysAgo(3));
        f.events(10000000, EmailEventType::CLICK, 2, daysAgo(1));
        m_session->commit();
        // The far subscriber has 2 clicks / 1 delivery = 2.0, above 1, and an email 3 days ago.
        // carol comes in by her emails of 3 days ago only, since she has no clicks.
        Segment segment = test::SegmentFixture::segment(
            SegmentCombineOperator::OR,
            {test::SegmentFixture::rule(SegmentField::CLICK_RATE, SegmentOperator::GREATER_THAN, 1),
             test::SegmentFixture::rule(SegmentField::LAST_EMAIL_DATE, SegmentOperator::IN_LAST_DAYS, 4)});
        SegmentEngine engine(*m_session);
        QCOMPARE(test::emails(engine.get_matching_subscribers(segment)),
                 test::sl({"carol@sub.example.org", "far@away.org"}));
    }

    void evaluateSubscriberReportsEveryRuleInOrder() {
        // Held out of order; evaluated by "order", and the second rule is evaluated although the first settled "and".
        auto first = test::SegmentFixture::rule(SegmentField::TOTAL_OPENS, SegmentOperator::GREATER_THAN, 10, 0);
        // This rule matches, as equals ignores case, while the first does not, as 1 open is below
        // 10; so "and" fails and "or" holds.
        auto second =
            test::SegmentFixture::rule(SegmentField::NAME, SegmentOperator::EQUALS, QStringLiteral("alice"), 1);
        second.id = 7;
        Segment segment = test::SegmentFixture::segment(SegmentCombineOperator::AND, {second, first});
        SegmentEngine engine(*m_session);
        const SegmentEvaluationResult result =
            engine.evaluate_subscriber(segment, byEmail(QStringLiteral("alice@example.com")));
        QVERIFY(!result.matches);
        QCOMPARE(result.segment_id, std::optional<qint64>(-1));
        QCOMPARE(result.combine_operator, QStringLiteral("and"));
        QCOMPARE(result.rule_results.size(), size_t(2));
        QCOMPARE(result.rule_results[0].field, QStringLiteral("total_opens"));
        QCOMPARE(result.rule_results[0].actual_value, SegmentValue(1));
        QCOMPARE(result.rule_results[0].expected_value, SegmentValue(10));
        QVERIFY(!result.rule_results[0].matches);
        QCOMPARE(result.rule_results[1].rule_id, std::optional<qint64>(7));
        QVERIFY(result.rule_results[1].matches);

        segment.set_combine_operator(SegmentCombineOperator::OR);
        QVERIFY(engine.evaluate_subscriber(segment, byEmail(QStringLiteral("alice@example.com"))).matches);
    }

    // All four subscribers meet a text that cannot be compared with a number, yet one line is
    // logged for the whole count, so a large list does not flood the log.
    void badRuleOverManySubscribersIsLoggedOnce() {
        auto rule = test::SegmentFixture::rule(SegmentField::TOTAL_OPENS, SegmentOperator::GREATER_THAN,
                                               QStringLiteral("many"));
        rule.id = 9;
        Segment segment = test::SegmentFixture::segment(SegmentCombineOperator::AND, {rule});
        SegmentEngine engine(*m_session);
        test::LogCapture log;
        QCOMPARE(engine.count_matching_subscribers(segment), qint64(0));
        const QStringList errors = log.lines().filter(QStringLiteral("Error evaluating rule 9: "));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("'many'")), qPrintable(errors.first()));
    }

    // Broken JSON throws from both bulk methods; returning no members would look like an ordinary
    // empty segment.
    void unreadableRuleReachesTheCaller() {
        SegmentRule rule = test::SegmentFixture::rule(SegmentField::EMAIL, SegmentOperator::EQUALS);
        rule.set_value_json(QStringLiteral("[1,"));
        Segment segment = test::SegmentFixture::segment(SegmentCombineOperator::AND, {rule});
        SegmentEngine engine(*m_session);
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, engine.count_matching_subscribers(segment));
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, engine.get_matching_subscribers(segment));
    }

    // This query narrows by stored columns only and its answers can differ from the engine's:
    // equals counts case here, and rules it cannot translate are left out, so it may return more
    // subscribers than the segment holds.
    void simpleQuery_data() {
        QTest::addColumn<QString>("combine");
        QTest::addColumn<QVariantList>("rules");
        QTest::addColumn<QStringList>("expected");
        const QString a = QStringLiteral("alice@example.com"), b = QStringLiteral("bob@test.org"),
                      c = QStringLiteral("carol@sub.example.org"), d = QStringLiteral("dave@example.com");
        QTest::newRow("equals counts case") << "and" << vl({r("name", "equals", "alice")}) << QStringList();
        QTest::newRow("equals") << "and" << vl({r("name", "equals", "Alice")}) << QStringList{a};
        QTest::newRow("equals nothing") << "and" << vl({r("name", "equals")}) << QStringList{b};
        // In SQL a comparison with NULL is not true, so bob's missing name drops out, whereas the
        // rule engine counts null as different.
        QTest::newRow("not_equals skips null") << "and" << vl({r("name", "not_equals", "Alice")}) << QStringList{c, d};
        QTest::newRow("contains") << "and" << vl({r("email", "contains", "EXAMPLE")}) << QStringList{a, c, d};
        QTest::newRow("quote in value") << "and" << vl({r("name", "contains", "O'Brien")}) << QStringList();
        QTest::newRow("is_empty") << "and" << vl({r("name", "is_empty")}) << QStringList{b, d};
        // The text of a rule is matched as the characters it is, never as a LIKE pattern.
        QTest::newRow("contains percent") << "and" << vl({r("email", "contains", "%")}) << QStringList();
        QTest::newRow("not_contains percent")
            << "and" << vl({r("email", "not_contains", "%")}) << QStringList{a, b, c, d};
        QTest::newRow("starts_with underscore") << "and" << vl({r("email", "starts_with", "_")}) << QStringList();
        // As a LIKE pattern this would match each address here, since all four end in a dot and
        // three letters; as plain characters it matches none.
        QTest::newRow("ends_with underscores") << "and" << vl({r("email", "ends_with", "_.___")}) << QStringList();
        QTest::newRow("contains backslash") << "and" << vl({r("name", "contains", "\\")}) << QStringList();
        QTest::newRow("is_true or ends_with")
            << "or" << vl({r("consent_given", "is_false"), r("email", "ends_with", ".org")}) << QStringList{b, c};
        QTest::newRow("after") << "and" << vl({r("consent_date", "after", "2024-06-01")}) << QStringList{a, c};
        QTest::newRow("in_list") << "and" << vl({r("name", "in_list", texts({"Carol", "Zed"}))}) << QStringList{c};
        // The tag rule is dropped, so carol is found by name alone. The engine would find nobody,
        // as the news tag is alice's.
        QTest::newRow("other fields left out")
            << "and" << vl({r("tags", "contains", "news"), r("name", "equals", "Carol")}) << QStringList{c};
        // With no rule translated the condition must still be valid SQL and hold for everyone.
        QTest::newRow("nothing translates")
            << "and" << vl({r("total_opens", "greater_than", 1)}) << QStringList{a, b, c, d};
    }
    void simpleQuery() {
        QFETCH(QString, combine);
        QFETCH(QVariantList, rules);
        QFETCH(QStringList, expected);
        Segment segment =
            test::SegmentFixture::segment(*enumFromString<SegmentCombineOperator>(combine), rulesFrom(rules));
        SegmentEngine engine(*m_session);
        test::LogCapture log;
        const SqlCondition query = engine.build_simple_query(segment);
        QVERIFY2(!query.sql.contains(QLatin1Char('\'')), qPrintable(query.sql)); // values are bound, never inlined
        // Kept in a named variable because list receives a raw pointer into it.
        const std::string sql = query.sql.toStdString();
        QCOMPARE(test::emails(BaseRepository<Subscriber>(*m_session).list(sql.c_str(), query.params)), expected);
        // A log line is expected for a field exactly when it is outside the six stored fields
        // listed here, so a rule left out of the query leaves a trace.
        for (const QVariant& v : rules) {
            const QString field = v.toMap().value(QStringLiteral("field")).toString();
            const bool stored = test::sl({"email", "name", "consent_given", "consent_date", "created_at", "updated_at"})
                                    .contains(field);
            QCOMPARE(log.contains(QStringLiteral("Rule field %1 not supported in SQL query").arg(field)), !stored);
        }
    }
};

QTEST_GUILESS_MAIN(TestSegmentEngine)
#include "test_segment_engine.moc"
