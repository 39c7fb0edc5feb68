/*
 * Checks how segments, their rules and membership records validate input, encode values as JSON,
 * number new rules and travel through the database. Two of the tests are table-driven: a _data
 * slot fills rows that the slot of the same name fetches one by one. The others build their own
 * objects, and time-dependent or stored behaviour runs against a fake clock or a temporary
 * database created inside the test. No state is shared between slots, so they can run in any
 * order.
 */
#include "models/json_text.h"
#include "models/segment.h"
#include "models/segment_membership.h"
#include "models/segment_rule.h"
#include "repositories/base_repository.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;

namespace {
QString s(const char* text) {
    return QString::fromUtf8(text);
}
} // namespace

class TestSegmentRecords : public QObject {
    Q_OBJECT
private slots:
    void validators_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("name trimmed") << s("name") << s("  Donors  ") << s("");
        QTest::newRow("name blank") << s("name") << s(" \t") << s("Segment name is required");
        QTest::newRow("combine or") << s("combine") << s("or") << s("");
        QTest::newRow("combine upper case") << s("combine") << s("AND") << s("Invalid combine operator: AND");
        QTest::newRow("field ok") << s("field") << s("days_since_last_engagement") << s("");
        QTest::newRow("field unknown") << s("field") << s("phone") << s("Invalid segment field: phone");
        QTest::newRow("operator ok") << s("operator") << s("not_in_list") << s("");
        QTest::newRow("operator unknown") << s("operator") << s("like") << s("Invalid segment operator: like");
    }

    // One body serves four setters: the "what" column picks the setter and the matching getter,
    // and an unlisted word falls through to the operator. An empty message marks a row whose value
    // must be accepted.
    void validators() {
        QFETCH(QString, what);
        QFETCH(QString, value);
        QFETCH(QString, message);
        Segment seg(s("Old"));
        SegmentRule rule(1, SegmentField::EMAIL, SegmentOperator::EQUALS);
        auto assign = [&] {
            if (what == QLatin1String("name"))
                seg.set_name(value);
            else if (what == QLatin1String("combine"))
                seg.set_combine_operator(value);
            else if (what == QLatin1String("field"))
                rule.set_field(value);
            else
                rule.set_operator(value);
        };
        // The deduced return type is a plain QString, so a value read here is a copy and does not
        // change when the setter runs later.
        auto current = [&] {
            if (what == QLatin1String("name"))
                return seg.name();
            if (what == QLatin1String("combine"))
                return seg.combine_operator();
            return what == QLatin1String("field") ? rule.field() : rule.operator_();
        };
        const QString before = current();
        if (message.isEmpty()) {
            assign();
            // Only the name row carries outer blanks: "  Donors  " must read back as "Donors". For
            // the other accepted rows trimming changes nothing, so the comparison is with the raw
            // value.
            QCOMPARE(current(), value.trimmed());
            return;
        }
        try {
            assign();
            // QFAIL records the failure and leaves the slot, so a setter that fails to throw does
            // not go on to the checks below.
            QFAIL("accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), message);
        }
        // A refused value must leave the old one in place, so the setters have to validate before
        // they assign.
        QCOMPARE(current(), before);
    }

    void valueEncoding_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("json"); // "<NULL>" for SQL NULL
        QTest::newRow("text") << QVariant(s("abc")) << s("\"abc\"");
        QTest::newRow("list of texts") << QVariant(QStringList{s("a"), s("b")}) << s("[\"a\", \"b\"]");
        QTest::newRow("mixed list") << QVariant(QVariantList{1, 2.5, true, s("x")}) << s("[1, 2.5, true, \"x\"]");
        QTest::newRow("zero") << QVariant(0) << s("0");
        QTest::newRow("false") << QVariant(false) << s("false");
        // The point is what tells a float from an integer in the stored text: 3.0 must not shrink
        // to 3, while the integer 0 above stays "0".
        QTest::newRow("float keeps its point") << QVariant(3.0) << s("3.0");
        QTest::newRow("non-ASCII escaped") << QVariant(s("Z\u00fcrich \u2603")) << s("\"Z\\u00fcrich \\u2603\"");
        QTest::newRow("quotes and newline") << QVariant(s("a\"b\n")) << s("\"a\\\"b\\n\"");
        // QVariantMap iterates by sorted key, so "max" comes out before "min" although it was
        // inserted second.
        QTest::newRow("map") << QVariant(QVariantMap{{s("min"), 1}, {s("max"), 5}}) << s("{\"max\": 5, \"min\": 1}");
        QTest::newRow("nothing") << QVariant() << s("<NULL>");
    }

    void valueEncoding() {
        QFETCH(QVariant, value);
        QFETCH(QString, json);
        SegmentRule rule(1, SegmentField::TAGS, SegmentOperator::IN_LIST);
        rule.set_value(value);
        // An unset value has no JSON text at all. The marker makes that absence comparable and
        // keeps it apart from any real encoding.
        QCOMPARE(rule.value_json().value_or(s("<NULL>")), json);
        const QVariant back = rule.get_value();
        if (!value.isValid()) {
            QVERIFY(!back.isValid());
            return;
        }
        // Decoding gives the same value back (lists of text come back as lists of variants).
        QCOMPARE(json_dumps(back), json);
    }

    // Raw text is taken without parsing, so the error appears only when get_value decodes it. The
    // JSON word null is valid and decodes to an invalid QVariant, the same result as having no
    // value.
    void storedNonJsonFailsToDecode() {
        SegmentRule rule(1, SegmentField::NAME, SegmentOperator::EQUALS);
        rule.set_value_json(s("not json"));
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, rule.get_value());
        rule.set_value_json(s("null"));
        QVERIFY(!rule.get_value().isValid());
    }

    // Without an explicit order, a new rule gets the number of rules the segment already holds: 0
    // for none, 3 after set_rules with three. An explicit order, here 9, is taken as given even
    // when it leaves a gap.
    void addRuleOrder() {
        Segment seg(s("S"));
        // The id has to be set before add_rule, which copies it into the new rule as segment_id.
        seg.id = 5;
        const SegmentRule first = seg.add_rule(SegmentField::EMAIL, SegmentOperator::CONTAINS, s("@org"));
        QCOMPARE(first.order(), 0);
        QCOMPARE(first.segment_id(), 5);
        QCOMPARE(*first.value_json(), s("\"@org\""));
        // Not put into rules(), so a second call gives the same order.
        QCOMPARE(seg.add_rule(SegmentField::EMAIL, SegmentOperator::IS_NOT_EMPTY).order(), 0);
        QVERIFY(!seg.add_rule(SegmentField::EMAIL, SegmentOperator::IS_NOT_EMPTY).value_json());
        seg.set_rules({first, first, first});
        QCOMPARE(seg.add_rule(SegmentField::NAME, SegmentOperator::IS_EMPTY).order(), 3);
        QCOMPARE(seg.add_rule(SegmentField::NAME, SegmentOperator::IS_EMPTY, QVariant(), 9).order(), 9);
        // Two more add_rule calls have run since set_rules, and the list still has three entries:
        // the caller must store the returned rule itself.
        QCOMPARE(seg.rules().size(), size_t(3));
    }

    // Building a rule from a segment without an id succeeds; the refusal comes as an
    // IntegrityError when the rule is written.
    void ruleOfUnsavedSegmentIsRefusedOnWrite() {
        test::TempDatabase db;
        auto session = db.session();
        Segment unsaved(s("S"));
        SegmentRule rule = unsaved.add_rule(SegmentField::EMAIL, SegmentOperator::EQUALS, s("x"));
        BaseRepository<SegmentRule> repo(*session);
        QVERIFY_THROWS_EXCEPTION(IntegrityError, repo.create(rule));
    }

    void updateCountStampsTime() {
        const DateTime now = DateTime::fromParts(2024, 2, 2, 2, 2, 2);
        // The clock is replaced before update_count runs, so the stamp can be compared for exact
        // equality instead of within a tolerance.
        test::FakeClock clock(now);
        Segment seg(s("S"));
        QVERIFY(!seg.subscriber_count());
        seg.update_count(42);
        QCOMPARE(seg.subscriber_count(), std::optional<qint64>(42));
        QCOMPARE(seg.last_calculated_at(), OptDateTime(now));
    }

    void stringFormsAndDict() {
        Segment seg(s("Donors"));
        QCOMPARE(seg.str(), s("<Segment(id=None, name='Donors', rules=0, count=None)>"));
        seg.id = 1;
        seg.update_count(7);
        SegmentRule rule(1, SegmentField::TAGS, SegmentOperator::IN_LIST, QStringList{s("a"), s("b")}, 2);
        rule.id = 3;
        seg.set_rules({rule});
        QCOMPARE(seg.str(), s("<Segment(id=1, name='Donors', rules=1, count=7)>"));
        // The value is printed in decoded form with single quotes, not as its JSON text ["a",
        // "b"]; an unset value prints as None.
        QCOMPARE(rule.str(), s("<SegmentRule(id=3, field='tags', operator='in_list', value=['a', 'b'])>"));
        rule.set_value(QVariant());
        QCOMPARE(rule.str(), s("<SegmentRule(id=3, field='tags', operator='in_list', value=None)>"));
        rule.set_value(true);
        const RecordDict d = rule.to_dict();
        QStringList keys;
        for (const auto& [k, v] : d)
            keys << k;
        // The dictionary keeps a fixed key order and leaves out segment_id, although the rule has
        // one.
        QCOMPARE(keys, QStringList({s("id"), s("field"), s("operator"), s("value"), s("order")}));
        QCOMPARE(dictValue(d, s("value"))->toBool(), true);
        QCOMPARE(dictValue(d, s("order"))->toLongLong(), 2);
        QCOMPARE(SegmentMembership(4, 5).str(), s("<SegmentMembership(segment_id=4, subscriber_id=5)>"));
    }

    void rulesRoundTripWithQuotedOrderColumn() {
        test::TempDatabase db;
        auto session = db.session();
        BaseRepository<Segment> segments(*session);
        Segment seg(s("Donors"));
        // The segment must be saved first: create fills in its id, which add_rule then copies into
        // the rule.
        segments.create(seg);
        BaseRepository<SegmentRule> rules(*session);
        SegmentRule rule = seg.add_rule(SegmentField::OPEN_RATE, SegmentOperator::BETWEEN, QVariantList{10, 20.5}, 4);
        rules.create(rule);
        // ORDER is a reserved word in SQL, so both the insert with 4 and the update to 6 depend on
        // the column name being quoted. The reload must show 6.
        rule.set_order(6);
        rules.update(rule);
        const auto loaded = rules.get_by_id(*rule.id);
        QVERIFY(loaded);
        QCOMPARE(loaded->order(), 6);
        // Within one list the integer stays "10" and the float "20.5"; neither is converted to
        // match the other.
        QCOMPARE(*loaded->value_json(), s("[10, 20.5]"));
        QCOMPARE(loaded->get_value().toList().at(1).toDouble(), 20.5);
        QCOMPARE(loaded->field(), s("open_rate"));
    }
};

QTEST_GUILESS_MAIN(TestSegmentRecords)
#include "test_segment_records.moc"
