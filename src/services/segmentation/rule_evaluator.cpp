/*
 * Decides whether a subscriber matches a segment rule. prepare turns a stored rule into a
 * converted value and a handler, _get_field_value fetches the subscriber's side from the record or
 * from engagement data, and apply runs the handler on the two. Handlers report values that cannot
 * be compared by throwing, and apply turns that into a logged non-match. While a BulkScope lives,
 * the evaluator shares its snapshot, its fixed time and its set of messages already logged;
 * outside it, engagement values are queried one by one and the time is read anew.
 */
#include "services/segmentation/rule_evaluator.h"

#include "models/database.h"
#include "models/segment_rule.h"
#include "models/subscriber.h"
#include "models/tag_text.h"
#include "services/segmentation/engagement_snapshot.h"
#include "services/segmentation/subscriber_row.h"

#include <QRegularExpression>
#include <cmath>
#include <stdexcept>

namespace vonnel {

namespace {

// A comparison that cannot be made (values of different kinds, unreadable text); the rule does not match.
class ComparisonFailure : public std::runtime_error {
public:
    explicit ComparisonFailure(const QString& message) : std::runtime_error(message.toStdString()) {}
};

constexpr qint64 MICROS_PER_DAY = 86'400'000'000LL;
// Beyond this a day count leaves the calendar the date-times can hold.
constexpr qint64 MAX_DAYS = 3'000'000;

// Never returns, which lets the comparison functions call it in a branch without a return value of
// their own.
[[noreturn]] void cannotCompare(const SegmentValue& a, const SegmentValue& b) {
    throw ComparisonFailure(
        QStringLiteral("cannot compare %1 (%2) with %3 (%4)")
            .arg(SegmentValue::kindName(a.kind()), a.repr(), SegmentValue::kindName(b.kind()), b.repr()));
}

// Compares whole code points because QString's own order goes by UTF-16 units, where a surrogate
// pair (units from D800) sorts before U+FF21 although U+1F600 is the larger code point. When one
// text begins with the other, the shorter comes first.
int compareCodePoints(const QString& a, const QString& b) {
    const QList<uint> ua = a.toUcs4(), ub = b.toUcs4();
    const auto n = std::min(ua.size(), ub.size());
    for (qsizetype i = 0; i < n; ++i)
        if (ua[i] != ub[i])
            return ua[i] < ub[i] ? -1 : 1;
    return ua.size() == ub.size() ? 0 : (ua.size() < ub.size() ? -1 : 1);
}

// Uses only "<", so any ordered type fits. NaN would come out as equal to everything, which is why
// compareOrdered refuses it beforehand.
template <typename T> int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Numbers as numbers, date-times chronologically, text by character code; other pairs do not compare.
int compareOrdered(const SegmentValue& a, const SegmentValue& b) {
    using K = SegmentValue::Kind;
    // Whole numbers are compared as such, because above 2^53 a double can no longer tell
    // neighbouring values apart.
    if (a.kind() == K::Int && b.kind() == K::Int)
        return threeWay(a.toInt(), b.toInt());
    if (a.isNumber() && b.isNumber()) {
        const double x = a.toNumber(), y = b.toNumber();
        if (std::isnan(x) || std::isnan(y))
            cannotCompare(a, b);
        return threeWay(x, y);
    }
    if (a.kind() != b.kind())
        cannotCompare(a, b);
    switch (a.kind()) {
    case K::Text:
        return compareCodePoints(a.toText(), b.toText());
    case K::DateTime:
        return threeWay(a.toDateTime(), b.toDateTime());
    case K::Bool:
        return threeWay(a.toBool(), b.toBool());
    default:
        cannotCompare(a, b);
    }
}

// Equality by value: numbers across whole and fractional, lists element by element, other kinds never equal.
bool sameValue(const SegmentValue& a, const SegmentValue& b) {
    using K = SegmentValue::Kind;
    // 3 and 3.0 are equal here. Two whole numbers are compared without going through double, which
    // keeps large values exact.
    if (a.isNumber() && b.isNumber())
        return a.kind() == K::Int && b.kind() == K::Int ? a.toInt() == b.toInt() : a.toNumber() == b.toNumber();
    if (a.kind() != b.kind())
        return false;
    if (a.kind() == K::List) {
        const auto &x = a.toList(), &y = b.toList();
        if (x.size() != y.size())
            return false;
        // The order of elements counts: the lists 1, 2 and 2, 1 differ. Nested lists are compared
        // the same way by the recursion.
        for (size_t i = 0; i < x.size(); ++i)
            if (!sameValue(x[i], y[i]))
                return false;
        return true;
    }
    return a == b;
}

// A scalar as text for the text operators; lists and maps are refused.
QString valueText(const SegmentValue& value) {
    auto text = value.textForm();
    if (!text)
        throw ComparisonFailure(QStringLiteral("%1 cannot be compared as text: %2")
                                    .arg(SegmentValue::kindName(value.kind()), value.repr()));
    return *text;
}

// Text pieces of the field: each tag of a tag list, or the one text form of a scalar.
QStringList fieldTexts(const SegmentValue& field) {
    // Elements without a text form are skipped, while a scalar without one throws in valueText.
    if (field.kind() == SegmentValue::Kind::List) {
        QStringList out;
        for (const SegmentValue& e : field.toList())
            if (auto t = e.textForm())
                out << *t;
        return out;
    }
    return {valueText(field)};
}

// A tag is compared by the one tag rule (its key); any other text without regard to letter case.
QString comparable(const QString& text, bool tag) {
    return tag ? TagText::key(text) : text.toLower();
}

// True as soon as one piece satisfies pred, which gets the field's piece first and the rule's text
// second. The kind of the field alone decides how both sides are normalized, so they stay
// comparable. The rule's text is worked out before the loop, so an unusable value throws even when
// the tag list is empty.
template <typename Pred> bool anyFieldText(const SegmentValue& field, const SegmentValue& value, Pred pred) {
    const bool tags = field.kind() == SegmentValue::Kind::List;
    const QString needle = comparable(valueText(value), tags);
    for (const QString& piece : fieldTexts(field))
        if (pred(comparable(piece, tags), needle))
            return true;
    return false;
}

// Accepts text only and throws for anything unreadable, so a mistyped date makes the rule fail and
// does not act as some default limit.
DateTime isoValue(const SegmentValue& value) {
    if (value.kind() != SegmentValue::Kind::Text)
        throw ComparisonFailure(QStringLiteral("expected an ISO 8601 date text, got %1").arg(value.repr()));
    auto dt = parse_naive_iso_datetime(value.toText());
    if (!dt)
        throw ComparisonFailure(
            QStringLiteral("Invalid ISO 8601 date (a date or date-time without zone): %1").arg(value.repr()));
    return *dt;
}

// The rule's value is passed only for the error message.
const DateTime& dateField(const SegmentValue& field, const SegmentValue& value) {
    if (field.kind() != SegmentValue::Kind::DateTime)
        cannotCompare(field, value);
    return field.toDateTime();
}

// Reads a day count from a whole number, a fraction or text. The result lies within MAX_DAYS
// either way, so callers can multiply it by MICROS_PER_DAY: 3,000,000 * 86,400,000,000 is about
// 2.6e17, well inside a qint64.
qint64 daysValue(const SegmentValue& value) {
    using K = SegmentValue::Kind;
    qint64 days = 0;
    if (value.kind() == K::Int) {
        days = value.toInt();
    } else if (value.kind() == K::Double && std::isfinite(value.toNumber()) &&
               std::fabs(value.toNumber()) <= double(MAX_DAYS)) {
        // Drops the fraction towards zero: 7.9 gives 7 and -7.9 gives -7. The range is tested
        // before this cast because converting a double that does not fit a qint64 is undefined.
        days = qint64(std::trunc(value.toNumber()));
    } else if (value.kind() == K::Text) {
        // At most 18 digits, so toLongLong cannot overflow; the largest qint64 has 19. Spaces
        // around the number and a sign are allowed.
        static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?\\d{1,18}\\s*$"));
        if (!whole.match(value.toText()).hasMatch())
            throw ComparisonFailure(QStringLiteral("not a whole number of days: %1").arg(value.repr()));
        days = value.toText().trimmed().toLongLong();
    } else {
        throw ComparisonFailure(QStringLiteral("not a whole number of days: %1").arg(value.repr()));
    }
    if (days > MAX_DAYS || days < -MAX_DAYS)
        throw ComparisonFailure(QStringLiteral("number of days out of range: %1").arg(value.repr()));
    return days;
}

// A stored record seen through the accessors that SubscriberRow offers too.
class RecordSource {
public:
    // Keeps a reference, so the subscriber must outlive this object. It is made for the length of
    // one fieldValue call.
    explicit RecordSource(const Subscriber& s) : m_s(s) {}
    const std::optional<qint64>& id() const { return m_s.id; }
    const QString& email() const { return m_s.email(); }
    const std::optional<QString>& name() const { return m_s.name(); }
    QStringList get_tags() const { return m_s.get_tags(); }
    bool consent_given() const { return m_s.consent_given(); }
    const OptDateTime& consent_date() const { return m_s.consent_date(); }
    const OptDateTime& created_at() const { return m_s.created_at; }
    const OptDateTime& updated_at() const { return m_s.updated_at; }

private:
    const Subscriber& m_s;
};

} // namespace

RuleEvaluator::RuleEvaluator(Session& session)
    : m_session(session), m_logger(get_logger("vonnel_app.services.segmentation.rule_evaluator")) {
    // Handlers are keyed by the operator's text because that is what a rule carries. An operator
    // missing from this table is treated by apply as unknown and matches nothing.
    const std::pair<SegmentOperator, Handler> table[] = {
        {SegmentOperator::EQUALS, &RuleEvaluator::_eval_equals},
        {SegmentOperator::NOT_EQUALS, &RuleEvaluator::_eval_not_equals},
        {SegmentOperator::CONTAINS, &RuleEvaluator::_eval_contains},
        {SegmentOperator::NOT_CONTAINS, &RuleEvaluator::_eval_not_contains},
        {SegmentOperator::STARTS_WITH, &RuleEvaluator::_eval_starts_with},
        {SegmentOperator::ENDS_WITH, &RuleEvaluator::_eval_ends_with},
        {SegmentOperator::IS_EMPTY, &RuleEvaluator::_eval_is_empty},
        {SegmentOperator::IS_NOT_EMPTY, &RuleEvaluator::_eval_is_not_empty},
        {SegmentOperator::GREATER_THAN, &RuleEvaluator::_eval_greater_than},
        {SegmentOperator::LESS_THAN, &RuleEvaluator::_eval_less_than},
        {SegmentOperator::GREATER_OR_EQUAL, &RuleEvaluator::_eval_greater_or_equal},
        {SegmentOperator::LESS_OR_EQUAL, &RuleEvaluator::_eval_less_or_equal},
        {SegmentOperator::BETWEEN, &RuleEvaluator::_eval_between},
        {SegmentOperator::BEFORE, &RuleEvaluator::_eval_before},
        {SegmentOperator::AFTER, &RuleEvaluator::_eval_after},
        {SegmentOperator::IN_LAST_DAYS, &RuleEvaluator::_eval_in_last_days},
        {SegmentOperator::NOT_IN_LAST_DAYS, &RuleEvaluator::_eval_not_in_last_days},
        {SegmentOperator::IS_TRUE, &RuleEvaluator::_eval_is_true},
        {SegmentOperator::IS_FALSE, &RuleEvaluator::_eval_is_false},
        {SegmentOperator::IN_LIST, &RuleEvaluator::_eval_in_list},
        {SegmentOperator::NOT_IN_LIST, &RuleEvaluator::_eval_not_in_list},
    };
    for (const auto& [op, handler] : table)
        m_operators.insert(toString(op), handler);
}

// Within a bulk scope each subscriber is measured against the same instant, so the outcome does
// not depend on how long the run takes.
DateTime RuleEvaluator::now() const {
    return m_fixedNow ? *m_fixedNow : DateTime::now();
}

// Without a bulk scope there is no set to remember keys in, and each call logs.
void RuleEvaluator::logOnce(spdlog::level::level_enum level, const QString& key, const QString& message) {
    if (m_logged) {
        if (m_logged->contains(key))
            return;
        m_logged->insert(key);
    }
    m_logger->log(level, "{}", message);
}

// Does the work that depends on the rule alone, so one prepared rule can be applied to many
// subscribers. An operator text that is not in the table leaves the handler null.
RuleEvaluator::PreparedRule RuleEvaluator::prepare(const SegmentRule& rule) const {
    PreparedRule p;
    p.rule_id = rule.id;
    p.field = rule.get_field();
    p.operator_ = rule.operator_();
    p.value = SegmentValue::fromVariant(rule.get_value());
    p.handler = m_operators.value(p.operator_, nullptr);
    return p;
}

RuleEvaluationResult RuleEvaluator::evaluate(const SegmentRule& rule, const Subscriber& subscriber) {
    return evaluate(prepare(rule), subscriber);
}

RuleEvaluationResult RuleEvaluator::evaluate(const PreparedRule& rule, const Subscriber& subscriber) {
    RuleEvaluationResult result;
    result.rule_id = rule.rule_id;
    result.field = toString(rule.field);
    result.operator_ = rule.operator_;
    result.expected_value = rule.value;
    // Fetched outside the try block in apply, so a database error reaches the caller and does not
    // pass for a rule that did not match.
    result.actual_value = _get_field_value(rule.field, subscriber);
    result.matches = apply(rule, result.actual_value);
    return result;
}

// A failure gives false for negated operators too: if the value has no text form, neither contains
// nor not-contains matches.
bool RuleEvaluator::apply(const PreparedRule& rule, const SegmentValue& field_value) {
    if (!rule.handler) {
        const QString message = QStringLiteral("Unknown operator: %1").arg(rule.operator_);
        logOnce(spdlog::level::warn, message, message);
        return false;
    }
    try {
        return (this->*rule.handler)(field_value, rule.value);
    } catch (const std::exception& e) {
        // Within one evaluation, the first failure of a rule tells why; the same rule failing for the next
        // subscriber adds nothing.
        const QString id = rule.rule_id ? QString::number(*rule.rule_id) : QStringLiteral("None");
        // The key holds the rule's id, field, operator and value, so unsaved rules, which all show
        // the id "None", are still told apart.
        logOnce(spdlog::level::err,
                id + QLatin1Char('|') + toString(rule.field) + QLatin1Char('|') + rule.operator_ + QLatin1Char('|') +
                    rule.value.repr(),
                QStringLiteral("Error evaluating rule %1: %2").arg(id, QString::fromUtf8(e.what())));
        return false;
    }
}

// ---- field values ----

SegmentValue RuleEvaluator::_get_field_value(SegmentField field, const Subscriber& subscriber) const {
    return fieldValue(field, RecordSource(subscriber));
}

SegmentValue RuleEvaluator::_get_field_value(SegmentField field, const SubscriberRow& row) const {
    return fieldValue(field, row);
}

// A template, so that full records and bulk rows yield the same values by the same code. A null
// value means that the subscriber has nothing for this field.
template <class Source> SegmentValue RuleEvaluator::fieldValue(SegmentField field, const Source& subscriber) const {
    const std::optional<qint64> subscriberId = subscriber.id();
    // The 0 only fills the variable. Each engagement case tests stored first, so a subscriber
    // without an id gets zero counts and null dates without a lookup.
    const qint64 id = subscriberId.value_or(0);
    const bool stored = subscriberId.has_value();
    switch (field) {
    case SegmentField::EMAIL:
        return SegmentValue(subscriber.email());
    case SegmentField::NAME:
        return SegmentValue(subscriber.name());
    case SegmentField::TAGS:
        return SegmentValue::fromTags(subscriber.get_tags());
    case SegmentField::CONSENT_GIVEN:
        // Consent as the list, the counts and the send read it: the flag with its date.
        return SegmentValue(Subscriber::has_valid_consent(subscriber.consent_given(), subscriber.consent_date()));
    case SegmentField::CONSENT_DATE:
        return SegmentValue(subscriber.consent_date());
    case SegmentField::CREATED_AT:
        return SegmentValue(subscriber.created_at());
    case SegmentField::UPDATED_AT:
        return SegmentValue(subscriber.updated_at());
    case SegmentField::EMAIL_DOMAIN: {
        const QString email = subscriber.email();
        const qsizetype at = email.indexOf(QLatin1Char('@'));
        // Without an at sign there is no domain, and the value is null, not empty text. Otherwise
        // everything after the first at sign counts, in lower case.
        if (at < 0)
            return {};
        return SegmentValue(email.mid(at + 1).toLower());
    }
    case SegmentField::TOTAL_EMAILS_RECEIVED:
        return SegmentValue(stored ? _get_total_emails(id) : qint64(0));
    case SegmentField::TOTAL_OPENS:
        return SegmentValue(stored ? _get_total_events(id, EmailEventType::OPEN) : qint64(0));
    case SegmentField::TOTAL_CLICKS:
        return SegmentValue(stored ? _get_total_events(id, EmailEventType::CLICK) : qint64(0));
    case SegmentField::OPEN_RATE:
    case SegmentField::CLICK_RATE: {
        const qint64 emails = stored ? _get_total_emails(id) : 0;
        // Avoids dividing by zero; a subscriber who got no email has a rate of 0.0, not null.
        if (emails == 0)
            return SegmentValue(0.0);
        const auto type = field == SegmentField::OPEN_RATE ? EmailEventType::OPEN : EmailEventType::CLICK;
        // A fraction, not a percentage: 1 open for 4 emails gives 0.25. Every event counts, so 3
        // opens for 2 emails give 1.5.
        return SegmentValue(double(_get_total_events(id, type)) / double(emails));
    }
    case SegmentField::LAST_EMAIL_DATE:
        return stored ? SegmentValue(_get_last_email_date(id)) : SegmentValue();
    case SegmentField::LAST_OPEN_DATE:
        return stored ? SegmentValue(_get_last_event_date(id, EmailEventType::OPEN)) : SegmentValue();
    case SegmentField::LAST_CLICK_DATE:
        return stored ? SegmentValue(_get_last_event_date(id, EmailEventType::CLICK)) : SegmentValue();
    case SegmentField::DAYS_SINCE_LAST_ENGAGEMENT: {
        if (!stored)
            return {};
        const OptDateTime open = _get_last_event_date(id, EmailEventType::OPEN);
        const OptDateTime click = _get_last_event_date(id, EmailEventType::CLICK);
        // Null, not 0, because 0 would mean an engagement within the last day.
        if (!open && !click)
            return {};
        const DateTime latest = !open ? *click : !click ? *open : std::max(*open, *click);
        const qint64 micros = now().microsSinceEpoch() - latest.microsSinceEpoch();
        // Whole days, rounded down (towards the past for a time in the future).
        qint64 days = micros / MICROS_PER_DAY;
        // Division cuts towards zero, so a negative remainder needs one day less. 36 hours ago
        // gives 1 with a positive remainder; one hour ahead gives 0 with a negative remainder and
        // becomes -1.
        if (micros % MICROS_PER_DAY < 0)
            --days;
        return SegmentValue(days);
    }
    }
    return {};
}

qint64 RuleEvaluator::_get_total_emails(qint64 subscriber_id) const {
    // The snapshot is asked only when it was built with this aggregate. Otherwise its 0 could not
    // be told from a real count of none, so the database is queried.
    if (m_snapshot && m_snapshot->needs().emailCount)
        return m_snapshot->total_emails(subscriber_id);
    return m_session.scalarInt("SELECT count(*) FROM delivery_logs WHERE subscriber_id = ?", subscriber_id).value_or(0);
}

qint64 RuleEvaluator::_get_total_events(qint64 subscriber_id, EmailEventType event_type) const {
    // Opens and clicks have separate flags, so a snapshot may answer for one type while the other
    // still goes to the database.
    if (m_snapshot && ((event_type == EmailEventType::OPEN && m_snapshot->needs().openCount) ||
                       (event_type == EmailEventType::CLICK && m_snapshot->needs().clickCount)))
        return m_snapshot->total_events(subscriber_id, event_type);
    return m_session
        .scalarInt("SELECT count(*) FROM email_events WHERE subscriber_id = ? AND event_type = ?", subscriber_id,
                   toString(event_type))
        .value_or(0);
}

OptDateTime RuleEvaluator::_get_last_email_date(qint64 subscriber_id) const {
    if (m_snapshot && m_snapshot->needs().lastEmail)
        return m_snapshot->last_email_date(subscriber_id);
    auto q = m_session.query("SELECT max(timestamp) FROM delivery_logs WHERE subscriber_id = ?", subscriber_id);
    // An aggregate without GROUP BY returns one row even when nothing matches, with NULL as the
    // maximum.
    return q.next() ? q.toDateTime(0) : std::nullopt;
}

OptDateTime RuleEvaluator::_get_last_event_date(qint64 subscriber_id, EmailEventType event_type) const {
    if (m_snapshot && ((event_type == EmailEventType::OPEN && m_snapshot->needs().lastOpen) ||
                       (event_type == EmailEventType::CLICK && m_snapshot->needs().lastClick)))
        return m_snapshot->last_event_date(subscriber_id, event_type);
    auto q = m_session.query("SELECT max(event_timestamp) FROM email_events WHERE subscriber_id = ? AND event_type = ?",
                             subscriber_id, toString(event_type));
    return q.next() ? q.toDateTime(0) : std::nullopt;
}

// ---- operators ----

bool RuleEvaluator::_eval_equals(const SegmentValue& field_value, const SegmentValue& value) const {
    // Two nulls are equal and a null equals nothing else. The later branches can therefore rely on
    // both values being present.
    if (field_value.isNull() && value.isNull())
        return true;
    if (field_value.isNull() || value.isNull())
        return false;
    // A tag list equals a text when any one of its tags does, by tag key. A value without a text
    // form equals no tag.
    if (field_value.kind() == SegmentValue::Kind::List) {
        const auto text = value.textForm();
        if (!text)
            return false;
        const QString wanted = TagText::key(*text);
        for (const SegmentValue& tag : field_value.toList())
            if (auto t = tag.textForm(); t && TagText::key(*t) == wanted)
                return true;
        return false;
    }
    if (field_value.kind() == SegmentValue::Kind::Text && value.kind() == SegmentValue::Kind::Text)
        return field_value.toText().toLower() == value.toText().toLower();
    // What is left is compared by value, so a count of 5 equals a rule value of 5.0.
    return sameValue(field_value, value);
}

// The exact opposite of equals, so a null field differs from each value that is not null. For tags
// it means that no tag is equal.
bool RuleEvaluator::_eval_not_equals(const SegmentValue& field_value, const SegmentValue& value) const {
    return !_eval_equals(field_value, value);
}

// For a tag list, the text may occur inside any single tag; it is not searched across tags.
bool RuleEvaluator::_eval_contains(const SegmentValue& field_value, const SegmentValue& value) const {
    if (field_value.isNull() || value.isNull())
        return false;
    return anyFieldText(field_value, value, [](const QString& f, const QString& v) { return f.contains(v); });
}

// A subscriber whose field is null matches, because contains is false for null. A failure thrown
// by contains passes through and is not negated.
bool RuleEvaluator::_eval_not_contains(const SegmentValue& field_value, const SegmentValue& value) const {
    return !_eval_contains(field_value, value);
}

bool RuleEvaluator::_eval_starts_with(const SegmentValue& field_value, const SegmentValue& value) const {
    if (field_value.isNull() || value.isNull())
        return false;
    return anyFieldText(field_value, value, [](const QString& f, const QString& v) { return f.startsWith(v); });
}

bool RuleEvaluator::_eval_ends_with(const SegmentValue& field_value, const SegmentValue& value) const {
    if (field_value.isNull() || value.isNull())
        return false;
    return anyFieldText(field_value, value, [](const QString& f, const QString& v) { return f.endsWith(v); });
}

// Text made only of white space counts as empty. Numbers, booleans and dates never do, so a count
// of 0 is not empty.
bool RuleEvaluator::_eval_is_empty(const SegmentValue& field_value, const SegmentValue&) const {
    switch (field_value.kind()) {
    case SegmentValue::Kind::Null:
        return true;
    case SegmentValue::Kind::List:
        return field_value.toList().empty();
    case SegmentValue::Kind::Text:
        return field_value.toText().trimmed().isEmpty();
    default:
        return false;
    }
}

bool RuleEvaluator::_eval_is_not_empty(const SegmentValue& field_value, const SegmentValue& value) const {
    return !_eval_is_empty(field_value, value);
}

// With a null on either side none of the four order operators matches. "Not greater" is therefore
// not the same as less or equal for a subscriber without a value.
bool RuleEvaluator::_eval_greater_than(const SegmentValue& field_value, const SegmentValue& value) const {
    return !field_value.isNull() && !value.isNull() && compareOrdered(field_value, value) > 0;
}

bool RuleEvaluator::_eval_less_than(const SegmentValue& field_value, const SegmentValue& value) const {
    return !field_value.isNull() && !value.isNull() && compareOrdered(field_value, value) < 0;
}

bool RuleEvaluator::_eval_greater_or_equal(const SegmentValue& field_value, const SegmentValue& value) const {
    return !field_value.isNull() && !value.isNull() && compareOrdered(field_value, value) >= 0;
}

bool RuleEvaluator::_eval_less_or_equal(const SegmentValue& field_value, const SegmentValue& value) const {
    return !field_value.isNull() && !value.isNull() && compareOrdered(field_value, value) <= 0;
}

bool RuleEvaluator::_eval_between(const SegmentValue& field_value, const SegmentValue& value) const {
    if (field_value.isNull() || value.isNull())
        return false;
    // Checked before the bounds are read by index. The failure is logged by apply and the rule
    // does not match.
    if (value.kind() != SegmentValue::Kind::List || value.toList().size() != 2)
        throw ComparisonFailure(
            QStringLiteral("between needs a list of two values (low, high), got %1").arg(value.repr()));
    const auto& bounds = value.toList();
    // Both ends belong to the range: for 10 and 20, the values 10 and 20 match and 21 does not.
    // Bounds in the wrong order match nothing.
    return compareOrdered(bounds[0], field_value) <= 0 && compareOrdered(field_value, bounds[1]) <= 0;
}

bool RuleEvaluator::_eval_before(const SegmentValue& field_value, const SegmentValue& value) const {
    if (field_value.isNull() || value.isNull())
        return false;
    const DateTime limit = isoValue(value);
    // Strict, as in _eval_after: a time equal to the limit is neither before nor after it.
    return dateField(field_value, value) < limit;
}

bool RuleEvaluator::_eval_after(const SegmentValue& field_value, const SegmentValue& value) const {
    if (field_value.isNull() || value.isNull())
        return false;
    const DateTime limit = isoValue(value);
    return dateField(field_value, value) > limit;
}

bool RuleEvaluator::_eval_in_last_days(const SegmentValue& field_value, const SegmentValue& value) const {
    if (field_value.isNull() || value.isNull())
        return false;
    const qint64 days = daysValue(value);
    // Counts back in full days of 24 hours from the current instant, not from midnight. With 7
    // days and a time now of noon on the 10th, the limit is noon on the 3rd, and that instant
    // itself still matches. There is only this lower limit, so later times match as well.
    return dateField(field_value, value) >= now().addMicros(-days * MICROS_PER_DAY);
}

bool RuleEvaluator::_eval_not_in_last_days(const SegmentValue& field_value, const SegmentValue& value) const {
    // A subscriber without the date, such as one who never opened an email, counts as not active
    // in the period.
    if (field_value.isNull())
        return true;
    return !_eval_in_last_days(field_value, value);
}

bool RuleEvaluator::_eval_is_true(const SegmentValue& field_value, const SegmentValue&) const {
    return field_value.kind() == SegmentValue::Kind::Bool && field_value.toBool();
}

// Not the negation of _eval_is_true: a null or any value that is not a boolean matches neither.
bool RuleEvaluator::_eval_is_false(const SegmentValue& field_value, const SegmentValue&) const {
    return field_value.kind() == SegmentValue::Kind::Bool && !field_value.toBool();
}

bool RuleEvaluator::_eval_in_list(const SegmentValue& field_value, const SegmentValue& value) const {
    if (field_value.isNull() || value.isNull() || value.kind() != SegmentValue::Kind::List)
        return false;
    const auto& items = value.toList();
    // Both sides go through comparable with the same flag, so tags meet by key and other text
    // without regard to case. Items without a text form are passed over.
    auto textMatches = [&items](const QString& text, bool tag) {
        const QString wanted = comparable(text, tag);
        for (const SegmentValue& item : items)
            if (auto t = item.textForm(); t && comparable(*t, tag) == wanted)
                return true;
        return false;
    };
    if (field_value.kind() == SegmentValue::Kind::Text)
        return textMatches(field_value.toText(), false);
    if (field_value.kind() == SegmentValue::Kind::List) {
        // One tag found among the items is enough; the subscriber need not have all of them.
        for (const SegmentValue& tag : field_value.toList())
            if (auto t = tag.textForm(); t && textMatches(*t, true))
                return true;
        return false;
    }
    for (const SegmentValue& item : items)
        if (sameValue(field_value, item))
            return true;
    return false;
}

// A null field is in no list and therefore matches here.
bool RuleEvaluator::_eval_not_in_list(const SegmentValue& field_value, const SegmentValue& value) const {
    return !_eval_in_list(field_value, value);
}

// ---- bulk scope ----

RuleEvaluator::BulkScope::BulkScope(RuleEvaluator& evaluator, const EngagementSnapshot* snapshot, DateTime now)
    : m_evaluator(evaluator) {
    // The evaluator only borrows the snapshot and the set, so the snapshot must outlive this
    // scope, and the evaluator must too.
    m_evaluator.m_snapshot = snapshot;
    m_evaluator.m_fixedNow = now;
    m_evaluator.m_logged = &m_logged;
}

RuleEvaluator::BulkScope::~BulkScope() {
    // Resets to the plain state and does not restore earlier values, so scopes on one evaluator
    // must not be nested: the end of the inner one would strip the outer one of its snapshot and
    // fixed time.
    m_evaluator.m_snapshot = nullptr;
    m_evaluator.m_fixedNow.reset();
    // Must be cleared here, since the set is a member of this scope and is destroyed right after
    // this body.
    m_evaluator.m_logged = nullptr;
}

} // namespace vonnel
