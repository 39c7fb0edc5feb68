/*
 * Stores segments with their rules and keeps two derived results beside them: a count on the
 * segment row and a set of membership rows. Public methods look up what they need first, then do
 * their writes inside inOneStep; the private helpers that write do not commit, so they must be
 * called from within such a step. A change to the rules or to the combine operator empties the
 * stored count and its time, which also stops the membership rows from being served.
 * refresh_membership writes rows and count under one time, and get_segment_members compares the
 * two before it reads the rows, asking the engine otherwise.
 */
#include "services/segmentation/segment_repository.h"

#include "models/database.h"
#include "models/json_text.h"
#include "models/segment_membership.h"
#include "repositories/base_repository.h"
#include "utils/invalid_argument.h"

#include <QHash>

namespace vonnel {

namespace {

using Segments = BaseRepository<Segment>;
using Rules = BaseRepository<SegmentRule>;
using Subscribers = BaseRepository<Subscriber>;

// Runs fn as one step inside the session's transaction and commits. A failure undoes this step's writes and
// reaches the caller; work the caller had pending before stays pending, and a transaction begun here is ended.
template <typename F> auto inOneStep(Session& session, F&& fn) -> decltype(fn()) {
    // Read before the savepoint is opened, because in SQLite a savepoint outside a transaction
    // starts one, and the answer would then say nothing about the caller.
    const bool callerTransaction = session.inTransaction();
    try {
        // Lives inside the try block, so on an exception it is destroyed before the handler below
        // runs. The handler then only has to deal with the surrounding transaction.
        Session::Savepoint step(session);
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            step.release();
            session.commit();
        } else {
            // The result is held until the step is released and committed, so a caller gets a
            // value only once the writes are stored. The void branch exists because there is
            // nothing to hold.
            auto result = fn();
            step.release();
            session.commit();
            return result;
        }
    } catch (...) {
        // A rollback of the whole session would also discard work the caller had pending, so it
        // happens only when the transaction began here.
        if (!callerTransaction)
            session.rollback();
        throw;
    }
}

// A missing field fails in the same way as an unknown text; the message then shows None in its
// place.
SegmentField fieldOf(const SegmentRuleRecord& record) {
    auto f = record.field ? enumFromString<SegmentField>(*record.field) : std::nullopt;
    if (!f)
        throw InvalidArgument(
            QStringLiteral("Invalid segment field: %1").arg(record.field.value_or(QStringLiteral("None"))));
    return *f;
}

SegmentOperator operatorOf(const SegmentRuleRecord& record) {
    auto o = record.operator_ ? enumFromString<SegmentOperator>(*record.operator_) : std::nullopt;
    if (!o)
        throw InvalidArgument(
            QStringLiteral("Invalid segment operator: %1").arg(record.operator_.value_or(QStringLiteral("None"))));
    return *o;
}

// Throws for the first record whose field or operator is unknown, so a request is refused before it writes.
void checkRuleTexts(const std::vector<SegmentRuleRecord>& records) {
    // The converted values are dropped, since only the exceptions matter here. insertRule converts
    // the same texts again when it writes.
    for (const SegmentRuleRecord& r : records) {
        fieldOf(r);
        operatorOf(r);
    }
}

// The value as a log line shows it: text bare, everything else in its literal form.
QString valueForLog(const QVariant& v) {
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return repr_value(v);
}

} // namespace

// The engine gets the same session, so it evaluates on the connection this class writes through.
SegmentRepository::SegmentRepository(Session& session)
    : m_session(session), m_engine(session),
      m_logger(get_logger("vonnel_app.services.segmentation.segment_repository")) {}

bool SegmentRepository::nameTaken(const QString& name, std::optional<qint64> exceptId) const {
    // With exceptId the segment's own row is left out of the count, so only another segment
    // holding the name makes it taken.
    if (exceptId)
        return m_session.scalarInt("SELECT count(*) FROM segments WHERE name = ? AND id <> ?", name, *exceptId)
                   .value_or(0) > 0;
    return m_session.scalarInt("SELECT count(*) FROM segments WHERE name = ?", name).value_or(0) > 0;
}

void SegmentRepository::loadRules(Segment& segment) const {
    // The column name is quoted because ORDER is an SQL keyword. The id settles ties, so two rules
    // with the same order value come back in the same sequence each time.
    static const std::string sql = Rules::selectSql() + " WHERE segment_id = ? ORDER BY \"order\", id";
    segment.set_rules(Rules(m_session).list(sql.c_str(), {toSql(segment.id.value_or(0))}));
}

std::vector<Segment> SegmentRepository::withRules(std::vector<Segment> segments) const {
    if (segments.empty())
        return segments;
    // One query for the rules of every segment listed.
    static const std::string sql = Rules::selectSql() + " ORDER BY segment_id, \"order\", id";
    // The query sorts by segment and then by rule order, so appending to each list keeps the rules
    // in order without another sort.
    QHash<qint64, std::vector<SegmentRule>> bySegment;
    for (SegmentRule& r : Rules(m_session).list(sql.c_str()))
        bySegment[r.segment_id()].push_back(std::move(r));
    for (Segment& s : segments)
        s.set_rules(bySegment.take(s.id.value_or(0)));
    return segments;
}

// Must run inside a step and after the segment has been stored, as it needs the segment's id and
// does not commit. The texts are converted before anything is written, so an unknown one throws
// without leaving a row.
SegmentRule SegmentRepository::insertRule(Segment& segment, const SegmentRuleRecord& record) {
    const SegmentField field = fieldOf(record);
    const SegmentOperator op = operatorOf(record);
    SegmentRule rule = segment.add_rule(field, op, record.value, record.order);
    Rules(m_session).create(rule);
    // Appended after create, so the copy in memory holds what storing filled in. The segment
    // returned to the caller then shows its new rules without being read again.
    segment.rules().push_back(rule);
    m_logger->debug("Added rule to segment {}: {} {} {}", *segment.id, toString(field), toString(op),
                    valueForLog(record.value));
    return rule;
}

void SegmentRepository::replaceRules(Segment& segment, const std::vector<SegmentRuleRecord>& records) {
    m_session.exec("DELETE FROM segment_rules WHERE segment_id = ?", *segment.id);
    segment.rules().clear();
    for (const SegmentRuleRecord& record : records)
        insertRule(segment, record);
}

// Count and time go together, and membershipCacheValid needs both. Existing membership rows are
// left in the table, but they are no longer served until a refresh replaces them.
void SegmentRepository::clearCount(Segment& segment) {
    const DateTime now = DateTime::now();
    m_session.exec("UPDATE segments SET subscriber_count = NULL, last_calculated_at = NULL, updated_at = ? "
                   "WHERE id = ?",
                   now, *segment.id);
    segment.set_subscriber_count(std::nullopt);
    segment.set_last_calculated_at(std::nullopt);
    segment.updated_at = now;
}

void SegmentRepository::storeCount(Segment& segment, qint64 count, const DateTime& when) {
    // The row and the object get the same values, so a segment already in hand stays in line with
    // the table. The time also decides which membership rows count as current.
    m_session.exec("UPDATE segments SET subscriber_count = ?, last_calculated_at = ?, updated_at = ? WHERE id = ?",
                   count, when, when, *segment.id);
    segment.set_subscriber_count(count);
    segment.set_last_calculated_at(when);
    segment.updated_at = when;
}

Segment SegmentRepository::create(const SegmentCreateRequest& request) {
    if (nameTaken(request.name, std::nullopt))
        throw InvalidArgument(QStringLiteral("Segment with name '%1' already exists").arg(request.name));
    Segment segment(request.name, request.description, request.combine_operator);
    segment.set_is_active(request.is_active);
    if (request.rules)
        checkRuleTexts(*request.rules);
    // The segment row goes first because each rule row refers to its id. If one rule fails, the
    // segment row is undone too.
    inOneStep(m_session, [&] {
        Segments(m_session).create(segment);
        if (request.rules)
            for (const SegmentRuleRecord& r : *request.rules)
                insertRule(segment, r);
    });
    m_logger->info("Created segment: {} (id={})", segment.name(), *segment.id);
    return segment;
}

std::optional<Segment> SegmentRepository::get(qint64 segment_id) const {
    auto segment = Segments(m_session).get_by_id(segment_id);
    if (segment)
        loadRules(*segment);
    return segment;
}

std::optional<Segment> SegmentRepository::get_by_name(const QString& name) const {
    static const std::string sql = Segments::selectSql() + " WHERE name = ? ORDER BY id LIMIT 1";
    auto segment = Segments(m_session).one(sql.c_str(), {toSql(name)});
    if (segment)
        loadRules(*segment);
    return segment;
}

std::optional<Segment> SegmentRepository::update(qint64 segment_id, const SegmentUpdateRequest& request) {
    // Loaded with its rules, so the returned segment still carries them when the request leaves
    // the rules alone.
    auto found = get(segment_id);
    if (!found)
        return std::nullopt;
    Segment segment = *found;
    // A request that repeats the current name skips the lookup.
    if (request.name && *request.name != segment.name()) {
        if (nameTaken(*request.name, segment_id))
            throw InvalidArgument(QStringLiteral("Segment with name '%1' already exists").arg(*request.name));
        segment.set_name(*request.name);
    }
    if (request.description)
        segment.set_description(*request.description);
    bool clear = false;
    if (request.combine_operator) {
        // The count is dropped only if the operator really changes: sending the one already stored
        // keeps it. Changes to name, description or active state do not affect who matches, so
        // they keep it as well.
        clear = segment.combine_operator() != toString(*request.combine_operator);
        segment.set_combine_operator(*request.combine_operator);
    }
    if (request.is_active)
        segment.set_is_active(*request.is_active);
    if (request.rules) {
        // A given rule list drops the count even if it equals the stored rules, as the two are not
        // compared.
        clear = true;
        checkRuleTexts(*request.rules);
    }
    // Set on the object before the step, so the update of the segment row writes the empty count
    // along with the other changes.
    if (clear) {
        segment.set_subscriber_count(std::nullopt);
        segment.set_last_calculated_at(std::nullopt);
    }
    inOneStep(m_session, [&] {
        Segments(m_session).update(segment);
        if (request.rules)
            replaceRules(segment, *request.rules);
    });
    m_logger->info("Updated segment: {} (id={})", segment.name(), segment_id);
    return segment;
}

bool SegmentRepository::delete_(qint64 segment_id) {
    auto segment = Segments(m_session).get_by_id(segment_id);
    if (!segment)
        return false;
    inOneStep(m_session, [&] { Segments(m_session).delete_(*segment); });
    m_logger->info("Deleted segment: id={}", segment_id);
    return true;
}

std::vector<Segment> SegmentRepository::list_all(bool active_only, std::optional<qint64> limit, qint64 offset) const {
    // Name order by character code (SQLite's binary collation), so capitals sort first.
    static const std::string all = Segments::selectSql() + " ORDER BY name, id LIMIT ? OFFSET ?";
    static const std::string active = Segments::selectSql() + " WHERE is_active = 1 ORDER BY name, id LIMIT ? OFFSET ?";
    // SQLite reads a negative LIMIT as no limit, which lets one statement serve both cases: a
    // limit of 20 stays 20, while none, 0 or a negative value becomes -1.
    const qint64 lim = limit && *limit > 0 ? *limit : -1;
    return withRules(Segments(m_session).list((active_only ? active : all).c_str(), {toSql(lim), toSql(offset)}));
}

std::vector<SegmentSummary> SegmentRepository::get_summaries(bool active_only) const {
    std::vector<SegmentSummary> out;
    // list_all has already attached the rules, so rule_count needs no further query.
    // subscriber_count is the stored value; nothing is evaluated here.
    for (const Segment& s : list_all(active_only)) {
        SegmentSummary summary;
        summary.id = *s.id;
        summary.name = s.name();
        summary.description = s.description();
        summary.rule_count = qint64(s.rules().size());
        summary.subscriber_count = s.subscriber_count();
        summary.is_active = s.is_active();
        summary.created_at = s.created_at;
        summary.last_calculated_at = s.last_calculated_at();
        out.push_back(std::move(summary));
    }
    return out;
}

std::optional<SegmentRule> SegmentRepository::add_rule(qint64 segment_id, SegmentField field, SegmentOperator op,
                                                       const QVariant& value, std::optional<qint64> order) {
    auto segment = get(segment_id);
    if (!segment)
        return std::nullopt;
    // The rule and the emptied count are committed together, so no reader finds the new rule
    // beside a count made without it.
    return inOneStep(m_session, [&] {
        SegmentRule rule = insertRule(*segment, {toString(field), toString(op), value, order});
        clearCount(*segment);
        return rule;
    });
}

bool SegmentRepository::remove_rule(qint64 rule_id) {
    auto rule = Rules(m_session).get_by_id(rule_id);
    if (!rule)
        return false;
    // Fetched without its rules, because clearCount touches only the segment row. If no segment is
    // found, the rule is still removed.
    auto segment = Segments(m_session).get_by_id(rule->segment_id());
    inOneStep(m_session, [&] {
        Rules(m_session).delete_(*rule);
        if (segment)
            clearCount(*segment);
    });
    m_logger->debug("Removed rule {} from segment {}", rule_id, rule->segment_id());
    return true;
}

std::optional<SegmentRule> SegmentRepository::update_rule(qint64 rule_id, std::optional<SegmentField> field,
                                                          std::optional<SegmentOperator> op, const QVariant& value) {
    auto rule = Rules(m_session).get_by_id(rule_id);
    if (!rule)
        return std::nullopt;
    if (field)
        rule->set_field(*field);
    if (op)
        rule->set_operator(*op);
    if (value.isValid() && !value.isNull())
        rule->set_value(value);
    auto segment = Segments(m_session).get_by_id(rule->segment_id());
    // The count is emptied on every call that finds the rule, even when no argument changed
    // anything.
    inOneStep(m_session, [&] {
        Rules(m_session).update(*rule);
        if (segment)
            clearCount(*segment);
    });
    return rule;
}

// Returns the number of members written; 0 stands for an unknown segment as well as for one nobody
// matches.
qint64 SegmentRepository::refresh_membership(qint64 segment_id) {
    auto segment = get(segment_id);
    if (!segment)
        return 0;
    // Evaluated before the step begins, so a failure in the engine leaves the old rows and count
    // untouched.
    const std::vector<Subscriber> members = m_engine.get_matching_subscribers(*segment);
    const DateTime now = DateTime::now();
    inOneStep(m_session, [&] {
        m_session.exec("DELETE FROM segment_memberships WHERE segment_id = ?", segment_id);
        for (const Subscriber& s : members)
            m_session.exec("INSERT INTO segment_memberships (segment_id, subscriber_id, added_at, created_at, "
                           "updated_at) VALUES (?, ?, ?, ?, ?)",
                           segment_id, *s.id, now, now, now);
        // The rows and the count carry the same time: that is how a later read knows they belong together.
        storeCount(*segment, qint64(members.size()), now);
    });
    m_logger->info("Refreshed membership for segment {}: {} subscribers", segment_id, members.size());
    return qint64(members.size());
}

bool SegmentRepository::membershipCacheValid(const Segment& segment) const {
    // Rows are current if as many of them carry the stored time as the count says. With a count of
    // 5, a member deleted since leaves 4 rows and the check fails; a newer count of 5 from
    // count_members finds 0 rows with its time and fails too. A count of 0 passes with no rows,
    // which gives the correct empty list.
    if (!segment.last_calculated_at() || !segment.subscriber_count())
        return false;
    // Only a refresh writes membership rows; a count stored by count_members alone leaves none with its time,
    // and a member deleted since takes its row with it.
    const qint64 rows = m_session
                            .scalarInt("SELECT count(*) FROM segment_memberships WHERE segment_id = ? AND added_at = ?",
                                       *segment.id, *segment.last_calculated_at())
                            .value_or(0);
    return rows == *segment.subscriber_count();
}

std::vector<Subscriber> SegmentRepository::get_segment_members(qint64 segment_id, std::optional<qint64> limit,
                                                               qint64 offset, bool use_cache) {
    auto segment = get(segment_id);
    if (!segment)
        return {};
    if (use_cache && membershipCacheValid(*segment)) {
        // Built once by putting the alias s before each column of the plain select: "SELECT id,
        // email FROM subscribers" would become "SELECT s.id, s.email FROM subscribers s". Both
        // tables have created_at and updated_at, so bare names would be ambiguous in the join. The
        // replacements depend on selectSql separating columns with a comma and one space.
        static const std::string sql = [] {
            QString text = QString::fromStdString(Subscribers::selectSql());
            text.replace(QStringLiteral("SELECT "), QStringLiteral("SELECT s."));
            text.replace(QStringLiteral(", "), QStringLiteral(", s."));
            text.replace(QStringLiteral(" FROM subscribers"), QStringLiteral(" FROM subscribers s"));
            text += QStringLiteral(" JOIN segment_memberships m ON m.subscriber_id = s.id "
                                   "WHERE m.segment_id = ? AND m.added_at = ? LIMIT ? OFFSET ?");
            return text.toStdString();
        }();
        const qint64 lim = limit && *limit > 0 ? *limit : -1;
        return Subscribers(m_session).list(
            sql.c_str(), {toSql(segment_id), toSql(*segment->last_calculated_at()), toSql(lim), toSql(offset)});
    }
    // The evaluated members are returned but not stored, so later calls evaluate again until
    // refresh_membership runs.
    return m_engine.get_matching_subscribers(*segment, limit, offset);
}

std::vector<Segment> SegmentRepository::get_subscriber_segments(qint64 subscriber_id, bool active_only) {
    auto subscriber = Subscribers(m_session).get_by_id(subscriber_id);
    if (!subscriber)
        return {};
    std::vector<Segment> out;
    // Each segment's rules are evaluated afresh for this subscriber; membership rows are not
    // consulted. The segment is moved out only after its evaluation.
    for (Segment& s : list_all(active_only))
        if (m_engine.evaluate_subscriber(s, *subscriber).matches)
            out.push_back(std::move(s));
    return out;
}

qint64 SegmentRepository::count_members(qint64 segment_id, bool use_cache) {
    auto segment = get(segment_id);
    if (!segment)
        return 0;
    // A stored count is returned whatever its age. Passing false for use_cache forces a new
    // evaluation.
    if (use_cache && segment->subscriber_count())
        return *segment->subscriber_count();
    const qint64 n = m_engine.count_matching_subscribers(*segment);
    // This stores a new time without touching the membership rows, so for a count above 0 the rows
    // of an earlier refresh stop being current.
    inOneStep(m_session, [&] { storeCount(*segment, n, DateTime::now()); });
    return n;
}

std::vector<Segment> SegmentRepository::search(const QString& query, bool active_only) const {
    static const std::string all =
        Segments::selectSql() + " WHERE (name LIKE ? OR description LIKE ?) ORDER BY name, id";
    // The parentheses matter because AND binds tighter than OR: without them an inactive segment
    // whose name matches would be listed too.
    static const std::string active =
        Segments::selectSql() + " WHERE (name LIKE ? OR description LIKE ?) AND is_active = 1 ORDER BY name, id";
    const QString pattern = QLatin1Char('%') + query + QLatin1Char('%');
    return withRules(Segments(m_session).list((active_only ? active : all).c_str(), {toSql(pattern), toSql(pattern)}));
}

std::optional<Segment> SegmentRepository::duplicate(qint64 segment_id, const QString& new_name) {
    auto source = get(segment_id);
    if (!source)
        return std::nullopt;
    Segment copy(new_name, QStringLiteral("Copy of %1").arg(source->name()), source->get_combine_operator());
    copy.set_is_active(source->is_active());
    // The copy is stored first, since its rules need the new id. A failing rule undoes the copy as
    // well.
    inOneStep(m_session, [&] {
        Segments(m_session).create(copy);
        for (const SegmentRule& r : source->rules()) {
            SegmentRule rule;
            rule.set_segment_id(*copy.id);
            rule.set_field(r.field());
            rule.set_operator(r.operator_());
            // The stored JSON text is passed on as it is, so the value is not decoded and encoded
            // again on the way.
            rule.set_value_json(r.value_json());
            rule.set_order(r.order());
            Rules(m_session).create(rule);
            copy.rules().push_back(rule);
        }
    });
    m_logger->info("Duplicated segment {} to {} ({})", segment_id, *copy.id, copy.name());
    return copy;
}

} // namespace vonnel
