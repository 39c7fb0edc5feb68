/*
 * Checks how a single segment rule is decided. One large table feeds operators(), which prepares a
 * rule and applies it straight to a given value, so operators are tried without any subscriber.
 * Separate cases send whole rules through evaluate, covering an operator name the enum does not
 * know and a value that is not JSON, and a last table covers the date parser. One temporary
 * database serves the whole run, while the clock is fixed only inside operators().
 */
#include "models/segment_rule.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "services/segmentation/rule_evaluator.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;

// Qt Test can store a SegmentValue in a table column and fetch it back only once the type is known
// to QMetaType.
Q_DECLARE_METATYPE(vonnel::SegmentValue)

namespace {

// The rows built with hoursAgo are measured from this instant, and operators() sets the clock to
// it, so day limits fall on exact hours.
const DateTime NOW = DateTime::fromParts(2024, 6, 15, 12, 0, 0);

SegmentValue list(std::initializer_list<SegmentValue> items) {
    return SegmentValue(SegmentValue::List(items));
}
SegmentValue hoursAgo(qint64 h) {
    return SegmentValue(NOW.addSecs(-h * 3600));
}
SegmentValue at(int y, int m, int d, int h = 0, int mi = 0) {
    return SegmentValue(DateTime::fromParts(y, m, d, h, mi));
}

} // namespace

// Operator semantics on computed values, as the rule engine applies them to any field.
class TestRuleEvaluator : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TempDatabase> m_db;

private slots:
    // Created once and shared by all cases, so a case that saved segments or rules earlier could
    // shift the ids that unknownOperatorWarnsAndDoesNotMatch expects to be 1.
    void initTestCase() { m_db = std::make_unique<test::TempDatabase>(); }
    void cleanupTestCase() { m_db.reset(); }

    // Each row that expects an error also expects no match, and that holds for the negated
    // operators too: not_contains with a list value is logged and yields false, not true. An
    // operand that is merely null is a normal case instead and logs nothing.
    void operators_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<SegmentValue>("field");
        QTest::addColumn<SegmentValue>("value");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("fails"); // logged as an evaluation error

        const SegmentValue null;
        const SegmentValue tags = list({"News", "Events"});
        const SegmentValue noTags = list({});

        QTest::newRow("equals both null") << "equals" << null << null << true << false;
        QTest::newRow("equals null field") << "equals" << null << SegmentValue("x") << false << false;
        QTest::newRow("equals null value") << "equals" << SegmentValue("x") << null << false << false;
        QTest::newRow("equals text ignores case")
            << "equals" << SegmentValue("Ann") << SegmentValue("aNN") << true << false;
        QTest::newRow("equals tag ignoring case") << "equals" << tags << SegmentValue("news") << true << false;
        QTest::newRow("equals tag is whole tag") << "equals" << tags << SegmentValue("new") << false << false;
        // Kinds are not converted for equals: 5 and "5" differ, as do true and 1, but whole and
        // fractional numbers compare by value, so 5 equals 5.0.
        QTest::newRow("equals number vs its text")
            << "equals" << SegmentValue(5) << SegmentValue("5") << false << false;
        QTest::newRow("equals number") << "equals" << SegmentValue(5) << SegmentValue(5) << true << false;
        QTest::newRow("equals whole vs fractional")
            << "equals" << SegmentValue(5) << SegmentValue(5.0) << true << false;
        QTest::newRow("equals rate") << "equals" << SegmentValue(0.25) << SegmentValue(0.25) << true << false;
        QTest::newRow("equals flag vs number") << "equals" << SegmentValue(true) << SegmentValue(1) << false << false;
        QTest::newRow("not_equals null vs value") << "not_equals" << null << SegmentValue("x") << true << false;
        QTest::newRow("not_equals same text")
            << "not_equals" << SegmentValue("a") << SegmentValue("A") << false << false;
        QTest::newRow("not_equals number vs text")
            << "not_equals" << SegmentValue(5) << SegmentValue("5") << true << false;

        QTest::newRow("contains ignores case")
            << "contains" << SegmentValue("alice@example.com") << SegmentValue("XAMP") << true << false;
        QTest::newRow("contains in some tag") << "contains" << tags << SegmentValue("eve") << true << false;
        QTest::newRow("contains null field") << "contains" << null << SegmentValue("a") << false << false;
        QTest::newRow("contains null value") << "contains" << SegmentValue("a") << null << false << false;
        QTest::newRow("contains list value") << "contains" << SegmentValue("abc") << list({"a"}) << false << true;
        QTest::newRow("not_contains no tags") << "not_contains" << noTags << SegmentValue("x") << true << false;
        // A missing field contains nothing, so the negated form matches; rules that exclude a text
        // therefore keep subscribers who have no value.
        QTest::newRow("not_contains null field") << "not_contains" << null << SegmentValue("x") << true << false;
        QTest::newRow("not_contains present")
            << "not_contains" << SegmentValue("Alice") << SegmentValue("LIC") << false << false;
        QTest::newRow("not_contains list value")
            << "not_contains" << SegmentValue("abc") << list({"a"}) << false << true;
        QTest::newRow("starts_with") << "starts_with" << SegmentValue("alice@x.org") << SegmentValue("ALI") << true
                                     << false;
        QTest::newRow("starts_with elsewhere")
            << "starts_with" << SegmentValue("alice@x.org") << SegmentValue("lice") << false << false;
        QTest::newRow("starts_with null") << "starts_with" << null << SegmentValue("a") << false << false;
        QTest::newRow("ends_with") << "ends_with" << SegmentValue("alice@x.ORG") << SegmentValue(".org") << true
                                   << false;
        QTest::newRow("ends_with elsewhere")
            << "ends_with" << SegmentValue("alice@x.org") << SegmentValue("x") << false << false;

        QTest::newRow("is_empty null") << "is_empty" << null << null << true << false;
        QTest::newRow("is_empty no tags") << "is_empty" << noTags << null << true << false;
        QTest::newRow("is_empty tags") << "is_empty" << tags << null << false << false;
        QTest::newRow("is_empty blank text") << "is_empty" << SegmentValue(" \t ") << null << true << false;
        QTest::newRow("is_empty text") << "is_empty" << SegmentValue("a") << null << false << false;
        QTest::newRow("is_empty zero") << "is_empty" << SegmentValue(0) << null << false << false;
        QTest::newRow("is_empty false flag") << "is_empty" << SegmentValue(false) << null << false << false;
        QTest::newRow("is_empty date") << "is_empty" << at(2024, 1, 1) << null << false << false;
        QTest::newRow("is_not_empty zero") << "is_not_empty" << SegmentValue(0) << null << true << false;
        QTest::newRow("is_not_empty null") << "is_not_empty" << null << null << false << false;

        QTest::newRow("greater_than") << "greater_than" << SegmentValue(5) << SegmentValue(3) << true << false;
        QTest::newRow("greater_than equal") << "greater_than" << SegmentValue(5) << SegmentValue(5) << false << false;
        QTest::newRow("greater_than fraction")
            << "greater_than" << SegmentValue(0.3) << SegmentValue(0) << true << false;
        QTest::newRow("greater_than text by code")
            << "greater_than" << SegmentValue("b") << SegmentValue("a") << true << false;
        // Order goes by character code, so case matters here although equals ignores it: B is 66
        // and a is 97, which puts B below a.
        QTest::newRow("greater_than capitals first")
            << "greater_than" << SegmentValue("B") << SegmentValue("a") << false << false;
        QTest::newRow("greater_than null field") << "greater_than" << null << SegmentValue(3) << false << false;
        // Operands of different kinds cannot be ordered. A number against the text "3" is logged
        // as an error, whereas equals just answers false.
        QTest::newRow("greater_than text for number")
            << "greater_than" << SegmentValue(5) << SegmentValue("3") << false << true;
        QTest::newRow("greater_than number for date")
            << "greater_than" << at(2024, 1, 1) << SegmentValue(3) << false << true;
        QTest::newRow("less_than") << "less_than" << SegmentValue(2) << SegmentValue(2.5) << true << false;
        QTest::newRow("less_than date vs text")
            << "less_than" << at(2024, 1, 1) << SegmentValue("2024-01-02") << false << true;
        QTest::newRow("greater_or_equal equal")
            << "greater_or_equal" << SegmentValue(0) << SegmentValue(0) << true << false;
        QTest::newRow("greater_or_equal below")
            << "greater_or_equal" << SegmentValue(0.24) << SegmentValue(0.25) << false << false;
        QTest::newRow("less_or_equal equal")
            << "less_or_equal" << SegmentValue(7) << SegmentValue(7.0) << true << false;
        QTest::newRow("less_or_equal above") << "less_or_equal" << SegmentValue(8) << SegmentValue(7) << false << false;

        // Both bounds belong to the range, so 5 lies within 1 to 5 and also within 5 to 5.
        QTest::newRow("between inside") << "between" << SegmentValue(5) << list({1, 5}) << true << false;
        QTest::newRow("between single point") << "between" << SegmentValue(5) << list({5, 5}) << true << false;
        QTest::newRow("between above") << "between" << SegmentValue(6) << list({1, 5}) << false << false;
        // The value must be a list of exactly two bounds; one, three or a plain text is an error
        // rather than a guess at the range.
        QTest::newRow("between one bound") << "between" << SegmentValue(5) << list({1}) << false << true;
        QTest::newRow("between three bounds") << "between" << SegmentValue(5) << list({1, 2, 3}) << false << true;
        QTest::newRow("between not a list") << "between" << SegmentValue(5) << SegmentValue("1-5") << false << true;
        QTest::newRow("between null field") << "between" << null << list({1, 5}) << false << false;

        // A date without a time stands for its midnight, so 23:59 on 31 December is before
        // 2024-01-01, while midnight of 1 January is neither before nor after it.
        QTest::newRow("before date alone is midnight")
            << "before" << at(2023, 12, 31, 23, 59) << SegmentValue("2024-01-01") << true << false;
        QTest::newRow("before midnight itself")
            << "before" << at(2024, 1, 1) << SegmentValue("2024-01-01") << false << false;
        QTest::newRow("before date-time")
            << "before" << at(2024, 1, 1, 8) << SegmentValue("2024-01-01T09:00") << true << false;
        // The fraction is kept: 09:00:00 is half a second before 09:00:00.5. If it were dropped,
        // the two would be equal and the row would not match.
        QTest::newRow("before with seconds and fraction")
            << "before" << at(2024, 1, 1, 9) << SegmentValue("2024-01-01 09:00:00.5") << true << false;
        // A text with a zone, Z or an offset, is refused rather than shifted or read as if the
        // zone were absent.
        QTest::newRow("before zone Z") << "before" << at(2020, 1, 1) << SegmentValue("2024-01-01T00:00:00Z") << false
                                       << true;
        QTest::newRow("before zone offset")
            << "before" << at(2020, 1, 1) << SegmentValue("2024-01-01T00:00+01:00") << false << true;
        QTest::newRow("before not a date") << "before" << at(2020, 1, 1) << SegmentValue("yesterday") << false << true;
        QTest::newRow("before impossible date")
            << "before" << at(2020, 1, 1) << SegmentValue("2024-02-30") << false << true;
        QTest::newRow("before number") << "before" << at(2020, 1, 1) << SegmentValue(2024) << false << true;
        QTest::newRow("before null field") << "before" << null << SegmentValue("2024-01-01") << false << false;
        QTest::newRow("before text field")
            << "before" << SegmentValue("2020-01-01") << SegmentValue("2024-01-01") << false << true;
        QTest::newRow("after strictly") << "after" << at(2024, 1, 1) << SegmentValue("2024-01-01") << false << false;
        QTest::newRow("after") << "after" << at(2024, 1, 1, 0, 1) << SegmentValue("2024-01-01") << true << false;

        // 6 days and 23 hours are 167 hours, just under the 168 hours of seven days; the window is
        // counted back from the current instant, not in calendar days.
        QTest::newRow("in_last_days inside")
            << "in_last_days" << hoursAgo(6 * 24 + 23) << SegmentValue(7) << true << false;
        QTest::newRow("in_last_days outside")
            << "in_last_days" << hoursAgo(7 * 24 + 1) << SegmentValue(7) << false << false;
        // Exactly 168 hours ago still counts as inside, which fixes the lower end as inclusive.
        QTest::newRow("in_last_days boundary")
            << "in_last_days" << hoursAgo(7 * 24) << SegmentValue(7) << true << false;
        QTest::newRow("in_last_days text number")
            << "in_last_days" << hoursAgo(6 * 24) << SegmentValue(" 7 ") << true << false;
        // 7.9 is cut to 7 days, or 168 hours, so a date 180 hours back is outside. Uncut it would
        // reach back 189.6 hours and match.
        QTest::newRow("in_last_days fraction cut")
            << "in_last_days" << hoursAgo(7 * 24 + 12) << SegmentValue(7.9) << false << false;
        // A number with a fraction is cut, but a fraction given as text is an error, since the
        // text has to be a whole number.
        QTest::newRow("in_last_days fractional text")
            << "in_last_days" << hoursAgo(1) << SegmentValue("7.5") << false << true;
        QTest::newRow("in_last_days word") << "in_last_days" << hoursAgo(1) << SegmentValue("week") << false << true;
        QTest::newRow("in_last_days null field") << "in_last_days" << null << SegmentValue(7) << false << false;
        QTest::newRow("in_last_days null value") << "in_last_days" << hoursAgo(1) << null << false << false;
        QTest::newRow("in_last_days number field")
            << "in_last_days" << SegmentValue(3) << SegmentValue(7) << false << true;
        // A date that never happened is not in the last days, so the negated form matches a null
        // field.
        QTest::newRow("not_in_last_days null field") << "not_in_last_days" << null << SegmentValue(7) << true << false;
        QTest::newRow("not_in_last_days older")
            << "not_in_last_days" << hoursAgo(7 * 24 + 1) << SegmentValue(7) << true << false;
        QTest::newRow("not_in_last_days recent")
            << "not_in_last_days" << hoursAgo(6 * 24 + 23) << SegmentValue(7) << false << false;
        // With no day count the positive form is false and this one is true, without an error; a
        // count that cannot be read, such as "week", fails in both.
        QTest::newRow("not_in_last_days no value") << "not_in_last_days" << hoursAgo(1) << null << true << false;
        QTest::newRow("not_in_last_days word")
            << "not_in_last_days" << hoursAgo(1) << SegmentValue("week") << false << true;

        QTest::newRow("is_true") << "is_true" << SegmentValue(true) << null << true << false;
        QTest::newRow("is_true false") << "is_true" << SegmentValue(false) << null << false << false;
        // Only the flag itself decides: 1 does not pass for true, and null is neither true nor
        // false.
        QTest::newRow("is_true one") << "is_true" << SegmentValue(1) << null << false << false;
        QTest::newRow("is_true null") << "is_true" << null << null << false << false;
        QTest::newRow("is_false") << "is_false" << SegmentValue(false) << null << true << false;
        QTest::newRow("is_false null") << "is_false" << null << null << false << false;

        QTest::newRow("in_list text ignoring case")
            << "in_list" << SegmentValue("Ann") << list({"bob", "ANN"}) << true << false;
        // The comparison depends on the field's kind. A text field is compared with the text of
        // each item, so "5" finds 5, but a number field does not find the text "5".
        QTest::newRow("in_list text of a number") << "in_list" << SegmentValue("5") << list({5}) << true << false;
        QTest::newRow("in_list number") << "in_list" << SegmentValue(5) << list({4, 5.0}) << true << false;
        QTest::newRow("in_list number vs text") << "in_list" << SegmentValue(5) << list({"5"}) << false << false;
        // A value that is not a list holds nothing: in_list is false and not_in_list is true, and
        // neither logs an error.
        QTest::newRow("in_list not a list") << "in_list" << SegmentValue("a") << SegmentValue("a") << false << false;
        QTest::newRow("in_list null field") << "in_list" << null << list({"a"}) << false << false;
        QTest::newRow("not_in_list absent") << "not_in_list" << SegmentValue("c") << list({"a", "b"}) << true << false;
        QTest::newRow("not_in_list present") << "not_in_list" << SegmentValue("A") << list({"a"}) << false << false;
        QTest::newRow("not_in_list null field") << "not_in_list" << null << list({"a"}) << true << false;
        QTest::newRow("not_in_list not a list")
            << "not_in_list" << SegmentValue("a") << SegmentValue("a") << true << false;
    }

    // The rule names EMAIL in all rows, yet apply takes the field value as an argument, so dates,
    // numbers and lists can be tried through the same rule.
    void operators() {
        QFETCH(QString, op);
        QFETCH(SegmentValue, field);
        QFETCH(SegmentValue, value);
        QFETCH(bool, matches);
        QFETCH(bool, fails);

        // Set before prepare and alive until apply is done, so whichever of the two reads the
        // clock sees NOW.
        test::FakeClock clock(NOW);
        auto session = m_db->session();
        RuleEvaluator evaluator(*session);
        // The value goes through its stored JSON form, as a saved rule's would.
        SegmentRule rule(1, SegmentField::EMAIL, *enumFromString<SegmentOperator>(op), value.toVariant());
        rule.id = 42;

        test::LogCapture log;
        QCOMPARE(evaluator.apply(evaluator.prepare(rule), field), matches);
        // Checked for both outcomes: a row with fails false also proves that nothing was logged as
        // an error for this rule.
        QCOMPARE(log.contains(QStringLiteral("ERROR - Error evaluating rule 42: ")), fails);
    }

    // An operator text the enum lacks is a warning and a non-match, not an exception, and the
    // result still reports the operator text and both operands.
    void unknownOperatorWarnsAndDoesNotMatch() {
        auto session = m_db->session();
        // Text outside the vocabulary can only come from the store.
        session->exec("INSERT INTO segments (name, combine_operator, is_active, created_at, updated_at) "
                      "VALUES ('s', 'and', 1, '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000')");
        // The rule points at segment 1, so the segment must be inserted first and both tables must
        // start empty for the ids to be 1.
        session->exec("INSERT INTO segment_rules (segment_id, field, operator, value_json, \"order\", created_at, "
                      "updated_at) VALUES (1, 'email', 'sounds_like', '\"a\"', 0, '2024-01-01 00:00:00.000000', "
                      "'2024-01-01 00:00:00.000000')");
        auto rule = BaseRepository<SegmentRule>(*session).get_by_id(1);
        QVERIFY(rule);
        RuleEvaluator evaluator(*session);
        Subscriber subscriber(QStringLiteral("a@example.org"));

        test::LogCapture log;
        const RuleEvaluationResult result = evaluator.evaluate(*rule, subscriber);
        QVERIFY(!result.matches);
        QVERIFY(log.contains(QStringLiteral("WARNING - Unknown operator: sounds_like")));
        QCOMPARE(result.operator_, QStringLiteral("sounds_like"));
        QCOMPARE(result.actual_value, SegmentValue("a@example.org"));
        QCOMPARE(result.expected_value, SegmentValue("a"));
        QCOMPARE(result.rule_id, std::optional<qint64>(1));
    }

    // A value that is not JSON cannot be turned into an operand at all, so it throws instead of
    // becoming a logged non-match as a wrong kind of operand does.
    void unreadableRuleReachesTheCaller() {
        auto session = m_db->session();
        RuleEvaluator evaluator(*session);
        Subscriber subscriber(QStringLiteral("a@example.org"));
        SegmentRule rule(1, SegmentField::EMAIL, SegmentOperator::EQUALS);
        rule.set_value_json(QStringLiteral("{not json"));
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, evaluator.evaluate(rule, subscriber));
    }

    // Accepted texts have a padded date, then optionally T or a blank and a time that may stop
    // after hours, minutes, seconds or a fraction; the parts left out become zero.
    void isoDates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // empty: refused
        QTest::newRow("date") << "2025-01-31"
                              << "2025-01-31 00:00:00.000000";
        QTest::newRow("hour only") << "2025-01-31T09"
                                   << "2025-01-31 09:00:00.000000";
        QTest::newRow("minutes") << "2025-01-31T09:05"
                                 << "2025-01-31 09:05:00.000000";
        QTest::newRow("blank separator") << "2025-01-31 09:05:07"
                                         << "2025-01-31 09:05:07.000000";
        // A short fraction is read as decimal places: .25 becomes 250000 microseconds, not 25.
        QTest::newRow("fraction") << "2025-01-31T09:05:07.25"
                                  << "2025-01-31 09:05:07.250000";
        QTest::newRow("Z") << "2025-01-31T09:05Z"
                           << "";
        QTest::newRow("offset") << "2025-01-31T09:05-05:00"
                                << "";
        QTest::newRow("leading blank") << " 2025-01-31"
                                       << "";
        QTest::newRow("no padding") << "2025-1-31"
                                    << "";
        QTest::newRow("month 13") << "2025-13-01"
                                  << "";
        QTest::newRow("hour 24") << "2025-01-31T24:00"
                                 << "";
        QTest::newRow("words") << "last week"
                               << "";
    }
    void isoDates() {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const auto dt = parse_naive_iso_datetime(text);
        // A refused text gives no date, and the null QString used for it compares equal to the
        // empty text in the table.
        QCOMPARE(dt ? dt->toDbString() : QString(), parsed);
    }
};

// The tests need no GUI, so the main function made here runs them under QCoreApplication. The moc
// file included after it is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRuleEvaluator)
#include "test_rule_evaluator.moc"
