/*
 * Works out which subscribers meet a segment's rules, one at a time or over the whole table. The
 * bulk path runs in stages: tag rules SQLite can answer go into the WHERE clause, rules on stored
 * columns are applied row by row, and engagement rules are checked last for the subscribers still
 * undecided. Paging and counting both start from the id list this yields, and paging then loads
 * the full records. Separately, rules on a few stored columns can be turned into a parameterised
 * SELECT that is returned, not run. Parameters are collected in the same order as the conditions
 * that hold their placeholders.
 */
#include "services/segmentation/segment_engine.h"

#include "models/database.h"
#include "models/segment.h"
#include "models/segment_rule.h"
#include "models/subscriber.h"
#include "models/text_match.h"
#include "repositories/base_repository.h"
#include "services/segmentation/engagement_snapshot.h"
#include "services/segmentation/subscriber_row.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vonnel {

namespace {

// Returns pointers to the segment's own rules, not copies, so the segment must outlive the result
// and its rule list must not change meanwhile.
std::vector<const SegmentRule*> rulesInOrder(const Segment& segment) {
    std::vector<const SegmentRule*> rules;
    for (const SegmentRule& r : segment.rules())
        rules.push_back(&r);
    // The stable sort keeps rules with equal order() in the sequence the segment holds them.
    std::stable_sort(rules.begin(), rules.end(),
                     [](const SegmentRule* a, const SegmentRule* b) { return a->order() < b->order(); });
    return rules;
}

bool combine(SegmentCombineOperator op, const std::vector<bool>& outcomes) {
    // Without this return an empty OR would give false, since any_of over nothing is false; a
    // segment without rules matches under either operator.
    if (outcomes.empty())
        return true;
    if (op == SegmentCombineOperator::AND)
        return std::all_of(outcomes.begin(), outcomes.end(), [](bool b) { return b; });
    return std::any_of(outcomes.begin(), outcomes.end(), [](bool b) { return b; });
}

// A null value and an unusable one differ here: null becomes a bound SQL NULL, while a kind with
// no single SQL value, such as a list, gives nullopt and so no condition.
std::optional<SqlValue> bindable(const SegmentValue& v) {
    switch (v.kind()) {
    case SegmentValue::Kind::Null:
        return SqlValue(std::monostate{});
    case SegmentValue::Kind::Bool:
        return toSql(v.toBool());
    case SegmentValue::Kind::Int:
        return toSql(v.toInt());
    case SegmentValue::Kind::Double:
        return toSql(v.toNumber());
    case SegmentValue::Kind::Text:
        return toSql(v.toText());
    case SegmentValue::Kind::DateTime:
        return toSql(v.toDateTime());
    default:
        return std::nullopt;
    }
}

// Text values of date comparisons are read as ISO 8601 date-times and bound in the stored form.
std::optional<SqlValue> dateBindable(const SegmentValue& v) {
    if (v.kind() == SegmentValue::Kind::Text) {
        auto dt = parse_naive_iso_datetime(v.toText());
        if (!dt)
            return std::nullopt;
        return toSql(*dt);
    }
    // Ordering against SQL NULL is never true, so a null date gives no condition instead of one
    // that rejects every row.
    if (v.isNull())
        return std::nullopt;
    return bindable(v);
}

// The condition on the stored tags that gives what the rule on tags gives, by the same tag rule, for SQLite to
// answer while it reads the rows (a million subscribers' tags read in C++ take several times as long). Nothing
// for a rule it cannot answer exactly.
std::optional<SqlCondition> tagCondition(const RuleEvaluator::PreparedRule& rule) {
    if (rule.field != SegmentField::TAGS || !rule.handler)
        return std::nullopt;
    const auto op = enumFromString<SegmentOperator>(rule.operator_);
    const SegmentValue& v = rule.value;
    // The coalesce turns a NULL answer into 0, so a negated rule still matches such a row; a bare
    // NULL = 0 would be NULL and drop it. NOT_EQUALS, for instance, becomes
    // "coalesce(vonnel_has_tag(tags, ?), 0) = 0".
    auto one = [](const char* function, const QString& text, bool holds) {
        return SqlCondition{QStringLiteral("coalesce(%1(tags, ?), 0) = %2").arg(QLatin1String(function)).arg(holds),
                            {toSql(text)}};
    };
    // An operator that does not parse is treated as IS_EMPTY, which lands in the default branch,
    // so the cases above it can dereference op.
    switch (op.value_or(SegmentOperator::IS_EMPTY)) {
    case SegmentOperator::EQUALS:
    case SegmentOperator::NOT_EQUALS: {
        const auto text = v.kind() == SegmentValue::Kind::List ? std::nullopt : v.textForm();
        if (!text)
            return std::nullopt;
        return one("vonnel_has_tag", *text, *op == SegmentOperator::EQUALS);
    }
    case SegmentOperator::CONTAINS:
    case SegmentOperator::NOT_CONTAINS:
        if (v.kind() != SegmentValue::Kind::Text)
            return std::nullopt;
        return one("vonnel_tag_contains", v.toText(), *op == SegmentOperator::CONTAINS);
    case SegmentOperator::IN_LIST:
    case SegmentOperator::NOT_IN_LIST: {
        if (v.kind() != SegmentValue::Kind::List)
            return std::nullopt;
        QStringList any;
        SqlParams params;
        // Items without a text form are skipped, and a parameter is added only together with its
        // condition, which keeps placeholders and parameters equal in number.
        for (const SegmentValue& item : v.toList())
            if (const auto text = item.textForm()) {
                any << QStringLiteral("coalesce(vonnel_has_tag(tags, ?), 0) = 1");
                params.push_back(toSql(*text));
            }
        // An empty list becomes the constant 0: IN_LIST then matches nobody and NOT_IN_LIST, as
        // "NOT 0", everybody. The parentheses make NOT cover the whole OR chain and keep the chain
        // intact when it is joined to other rules with AND.
        const QString held = any.isEmpty() ? QStringLiteral("0") : QLatin1Char('(') + any.join(QStringLiteral(" OR ")) + QLatin1Char(')');
        return SqlCondition{*op == SegmentOperator::IN_LIST ? held : QStringLiteral("NOT ") + held, std::move(params)};
    }
    default:
        return std::nullopt;
    }
}

} // namespace

SegmentEngine::SegmentEngine(Session& session)
    : m_session(session), m_evaluator(session),
      m_logger(get_logger("vonnel_app.services.segmentation.segment_engine")) {}

SegmentEvaluationResult SegmentEngine::evaluate_subscriber(const Segment& segment, const Subscriber& subscriber) {
    SegmentEvaluationResult result;
    result.segment_id = segment.id;
    result.combine_operator = segment.combine_operator();
    const SegmentCombineOperator op = segment.get_combine_operator();
    std::vector<bool> outcomes;
    for (const SegmentRule* rule : rulesInOrder(segment)) {
        // Every rule is evaluated, even when the outcome is already settled: the caller sees each result.
        result.rule_results.push_back(m_evaluator.evaluate(*rule, subscriber));
        outcomes.push_back(result.rule_results.back().matches);
    }
    result.matches = combine(op, outcomes);
    return result;
}

// Sorts the rules into those SQLite answers, cheap ones on stored columns and engaged ones that
// need a snapshot, then runs only the stages required. The ids come out in the order the rows were
// read, and paging relies on that.
SegmentEngine::Matches SegmentEngine::findMatches(const Segment& segment) {
    const SegmentCombineOperator op = segment.get_combine_operator();
    const bool all = op == SegmentCombineOperator::AND;
    std::vector<RuleEvaluator::PreparedRule> cheap, engaged;
    std::vector<SegmentField> fields;
    // The rules SQLite answers: with AND each narrows the rows read; with OR they serve only when they are all.
    std::vector<SqlCondition> answered;
    bool allAnswered = true;
    for (const SegmentRule* rule : rulesInOrder(segment)) {
        RuleEvaluator::PreparedRule prepared = m_evaluator.prepare(*rule);
        if (auto condition = tagCondition(prepared)) {
            answered.push_back(std::move(*condition));
            // With AND the WHERE clause has already enforced this rule, so it is not applied
            // again. With OR it is also kept below, because a later rule may turn out not to be
            // answerable in SQL.
            if (all)
                continue;
        } else {
            allAnswered = false;
        }
        fields.push_back(prepared.field);
        (EngagementSnapshot::needsFor({prepared.field}).any() ? engaged : cheap).push_back(std::move(prepared));
    }
    // Under OR, a WHERE clause built from some of the rules would lose subscribers who match only
    // through the others, so it is all conditions or none.
    if (!all && !allAnswered)
        answered.clear();
    else if (!all) {
        // Every rule is in the WHERE clause now, so the copies kept for evaluation in C++ are
        // dropped.
        cheap.clear();
        fields.clear();
    }
    std::string select = BaseRepository<Subscriber>::selectSql();
    SqlParams params;
    if (!answered.empty()) {
        QStringList conditions;
        for (SqlCondition& c : answered) {
            conditions << c.sql;
            params.insert(params.end(), c.params.begin(), c.params.end());
        }
        select += " WHERE " + conditions.join(all ? QStringLiteral(" AND ") : QStringLiteral(" OR ")).toStdString();
    }
    const EngagementSnapshot::Needs needs = EngagementSnapshot::needsFor(fields);
    Matches out;
    // Taken once and given to both passes, so that a rule relative to the current time uses the
    // same instant for every subscriber.
    const DateTime now = DateTime::now();
    if (!answered.empty() && cheap.empty() && engaged.empty()) {
        // SQLite answers every rule: the members' ids are all that is read.
        const std::string ids = "SELECT id FROM subscribers" + select.substr(select.find(" WHERE "));
        auto q = m_session.queryParams(ids.c_str(), params);
        while (q.next())
            out.ids.push_back(q.toInt(0));
        // Rows that failed the conditions were never seen, so this is the number of matches, not
        // the size of the table; narrowed tells the caller so.
        out.scanned = qint64(out.ids.size());
        out.narrowed = true;
        return out;
    }

    // First the rules on stored columns, in one pass over the subscribers: with AND a false one rules a subscriber
    // out, with OR a true one lets it in, and only the subscribers still open need their engagement worked out.
    // Outcomes do not depend on one another, so the order of evaluation changes no result.
    std::vector<Candidate> candidates;
    // Ids of candidates whose membership still depends on engagement rules.
    std::vector<qint64> open;
    qint64 scanned = 0;
    {
        // No snapshot is needed for stored columns. The enclosing block ends this scope and the
        // query before the second pass sets up its own scope on the same evaluator.
        RuleEvaluator::BulkScope scope(m_evaluator, nullptr, now);
        auto q = m_session.queryParams(select.c_str(), params);
        while (q.next()) {
            ++scanned;
            const SubscriberRow row(q);
            bool settled = false, member = false;
            for (const auto& rule : cheap) {
                const bool outcome = m_evaluator.apply(rule, m_evaluator._get_field_value(rule.field, row));
                // One test serves both operators: with AND (all is true) the first false outcome
                // settles the row as a non-member, with OR (all is false) the first true one
                // settles it as a member.
                if (outcome != all) {
                    settled = true;
                    member = outcome;
                    break;
                }
            }
            // No rule settled the row and none is left to run. Under AND that means every rule
            // held; under OR none did, unless there were no rules.
            if (!settled && engaged.empty()) {
                settled = true;
                member = all || cheap.empty(); // no rule at all matches everyone
            }
            if (settled && !member)
                continue;
            const qint64 id = row.id().value_or(0);
            // Settled non-members were skipped above, so settled here means member; the open ones
            // start as false and are decided in the second pass.
            candidates.push_back({id, settled});
            if (!settled)
                open.push_back(id);
        }
    }

    if (!open.empty()) {
        // Indexed reads per subscriber pay off while few are left; past that, the whole-table reads are cheaper.
        std::optional<EngagementSnapshot> snapshot;
        // The limit is a quarter of the rows read: with 1000 scanned, 250 open subscribers get
        // reads for their ids only, 251 the whole-table reads.
        if (qint64(open.size()) * 4 <= scanned)
            snapshot.emplace(m_session, needs, open);
        else
            snapshot.emplace(m_session, needs);
        RuleEvaluator::BulkScope scope(m_evaluator, &*snapshot, now);
        // One object is reused with only its id filled in, so a rule may be placed in engaged only
        // if its field can be computed from the id.
        Subscriber probe;
        for (Candidate& c : candidates) {
            if (c.member)
                continue;
            probe.id = c.id;
            // The result if no rule settles it: true for AND, where every rule held, and false for
            // OR, where none did.
            bool member = all;
            for (const auto& rule : engaged) {
                const bool outcome = m_evaluator.apply(rule, m_evaluator._get_field_value(rule.field, probe));
                if (outcome != all) {
                    member = outcome;
                    break;
                }
            }
            c.member = member;
        }
    }
    for (const Candidate& c : candidates)
        if (c.member)
            out.ids.push_back(c.id);
    out.scanned = scanned;
    out.narrowed = !answered.empty();
    return out;
}

// Finds all matches first and then cuts out the page, so limit and offset count members and not
// table rows. An absent, zero or negative limit means no limit.
std::vector<Subscriber> SegmentEngine::get_matching_subscribers(const Segment& segment, std::optional<qint64> limit,
                                                                qint64 offset) {
    const Matches matches = findMatches(segment);
    const qint64 wanted = limit.value_or(0);
    // The offset is clamped to the list: a negative one starts at 0, one past the end gives an
    // empty page. With 10 matches, offset 8 and limit 5, the page is positions 8 and 9.
    const size_t from = size_t(std::clamp<qint64>(offset, 0, qint64(matches.ids.size())));
    size_t to = matches.ids.size();
    if (wanted > 0)
        to = std::min(to, from + size_t(wanted));
    std::vector<Subscriber> out;
    if (from >= to)
        return out;
    out.reserve(to - from);
    // After narrowing, scanned no longer reflects the size of the table, so the share cannot be
    // judged and the read by id is taken regardless.
    if (matches.narrowed || (to - from) * 4 <= size_t(matches.scanned)) {
        // A page or a small share of the table: the members read by id, in one statement over the id list.
        static const std::string sql =
            BaseRepository<Subscriber>::selectSql() + " WHERE id IN (SELECT value FROM json_each(?))";
        // The ids travel as one JSON text such as [3,7,12] in a single parameter, so the statement
        // stays the same for any page size and does not run into SQLite's limit on bound
        // parameters.
        QByteArray list;
        list.reserve(qsizetype(to - from) * 8 + 2);
        list += '[';
        for (size_t i = from; i < to; ++i) {
            if (i > from)
                list += ',';
            list += QByteArray::number(matches.ids[i]);
        }
        list += ']';
        // IN does not return rows in the order of the list, so they are gathered by id and then
        // put out in match order.
        std::unordered_map<qint64, Subscriber> byId;
        byId.reserve(to - from);
        auto q = m_session.query(sql.c_str(), QString::fromLatin1(list));
        while (q.next()) {
            Subscriber s = Subscriber::fromRow(q);
            // The id is copied out before the record is moved into the map.
            const qint64 id = s.id.value_or(0);
            byId.emplace(id, std::move(s));
        }
        // An id whose row is no longer there is skipped, so the page can be shorter than asked
        // for.
        for (size_t i = from; i < to; ++i)
            if (auto it = byId.find(matches.ids[i]); it != byId.end())
                out.push_back(std::move(it->second));
        return out;
    }
    // Most of the table: one more pass, keeping the members of the page.
    const std::unordered_set<qint64> wantedIds(matches.ids.begin() + qsizetype(from),
                                               matches.ids.begin() + qsizetype(to));
    auto q = m_session.query(BaseRepository<Subscriber>::selectSql().c_str());
    // Stops as soon as every wanted member is found instead of reading on to the end of the table.
    while (q.next() && out.size() < wantedIds.size()) {
        const SubscriberRow row(q);
        if (wantedIds.count(row.id().value_or(0)))
            out.push_back(row.toSubscriber());
    }
    return out;
}

// Costs a full matching run, engagement reads included, but loads no subscriber records for the
// result.
qint64 SegmentEngine::count_matching_subscribers(const Segment& segment) {
    return qint64(findMatches(segment).ids.size());
}

// Builds the statement and its parameters without running it. Rules on fields outside the list are
// logged and left out, and those for which _build_condition gives nothing are left out too, so the
// query stands for the remaining rules; with none remaining there is no WHERE clause.
SqlCondition SegmentEngine::build_simple_query(const Segment& segment) const {
    static const QList<SegmentField> stored = {SegmentField::EMAIL,         SegmentField::NAME,
                                               SegmentField::CONSENT_GIVEN, SegmentField::CONSENT_DATE,
                                               SegmentField::CREATED_AT,    SegmentField::UPDATED_AT};
    QStringList conditions;
    SqlParams params;
    for (const SegmentRule* rule : rulesInOrder(segment)) {
        if (!stored.contains(rule->get_field())) {
            m_logger->warn("Rule field {} not supported in SQL query", rule->field());
            continue;
        }
        if (auto c = _build_condition(*rule)) {
            conditions << c->sql;
            params.insert(params.end(), c->params.begin(), c->params.end());
        }
    }
    SqlCondition out;
    out.sql = QString::fromStdString(BaseRepository<Subscriber>::selectSql());
    if (!conditions.isEmpty()) {
        const QString joiner = segment.get_combine_operator() == SegmentCombineOperator::AND ? QStringLiteral(" AND ")
                                                                                             : QStringLiteral(" OR ");
        out.sql += QStringLiteral(" WHERE ") + conditions.join(joiner);
    }
    out.params = std::move(params);
    return out;
}

// Translates one rule into a condition with placeholders, or gives nullopt when the operator is
// unknown or the value does not suit it. Rule values are always bound, never written into the SQL
// text.
std::optional<SqlCondition> SegmentEngine::_build_condition(const SegmentRule& rule) const {
    // The column comes from the field vocabulary, never from free text. Consent is the one consent rule's
    // condition (0 or 1), not the stored flag alone.
    const QString col = rule.get_field() == SegmentField::CONSENT_GIVEN
                            ? QStringLiteral("(%1)").arg(QLatin1String(Subscriber::VALID_CONSENT_SQL))
                            : toString(rule.get_field());
    const SegmentValue v = SegmentValue::fromVariant(rule.get_value());
    const auto op = enumFromString<SegmentOperator>(rule.operator_());
    if (!op)
        return std::nullopt;
    auto cond = [](QString sql, SqlParams params = {}) {
        return std::optional<SqlCondition>({std::move(sql), std::move(params)});
    };
    // Passes a missing bound value on as a missing condition, so the callers below need not check
    // the conversion themselves.
    auto compare = [&](const char* sqlOp, std::optional<SqlValue> bound) -> std::optional<SqlCondition> {
        if (!bound)
            return std::nullopt;
        return cond(col + QLatin1Char(' ') + QLatin1String(sqlOp) + QStringLiteral(" ?"), {*bound});
    };
    // The rule's text goes through like_literal, and only the wildcards added here are meant to
    // act as such: for "ann", STARTS_WITH binds "ann%" and CONTAINS "%ann%".
    auto like = [&](bool negated, const char* before, const char* after) -> std::optional<SqlCondition> {
        auto text = v.textForm();
        if (!text)
            return std::nullopt;
        return cond(col + (negated ? QStringLiteral(" NOT LIKE ?") : QStringLiteral(" LIKE ?")) +
                        QLatin1String(LIKE_ESCAPE),
                    {toSql(QLatin1String(before) + like_literal(*text) + QLatin1String(after))});
    };
    // The moment that many days before now. Text is trimmed and must be a whole number, so " 30 "
    // works and "30.5" gives nothing, while a double such as 7.9 is cut to 7.
    auto daysAgo = [&]() -> std::optional<SqlValue> {
        qint64 days = 0;
        if (v.kind() == SegmentValue::Kind::Int)
            days = v.toInt();
        else if (v.kind() == SegmentValue::Kind::Double)
            days = qint64(v.toNumber());
        else if (v.kind() == SegmentValue::Kind::Text) {
            bool ok = false;
            days = v.toText().trimmed().toLongLong(&ok);
            if (!ok)
                return std::nullopt;
        } else
            return std::nullopt;
        // Day counts beyond three million either way give no condition. A negative count within
        // range is accepted and puts the moment in the future.
        if (days > 3'000'000 || days < -3'000'000)
            return std::nullopt;
        return toSql(DateTime::now().addDays(-days));
    };
    // One element that cannot be bound, such as a nested list, discards the whole list, so a rule
    // is never applied with part of its values.
    auto listParams = [&]() -> std::optional<SqlParams> {
        if (v.kind() != SegmentValue::Kind::List)
            return std::nullopt;
        SqlParams out;
        for (const SegmentValue& e : v.toList()) {
            auto b = bindable(e);
            if (!b)
                return std::nullopt;
            out.push_back(*b);
        }
        return out;
    };
    auto marks = [](size_t n) {
        QStringList m;
        for (size_t i = 0; i < n; ++i)
            m << QStringLiteral("?");
        return m.join(QStringLiteral(", "));
    };

    switch (*op) {
    case SegmentOperator::EQUALS:
        // "= NULL" is never true in SQL, so a null value needs IS NULL here and IS NOT NULL in the
        // opposite case.
        if (v.isNull())
            return cond(col + QStringLiteral(" IS NULL"));
        return compare("=", bindable(v));
    case SegmentOperator::NOT_EQUALS:
        if (v.isNull())
            return cond(col + QStringLiteral(" IS NOT NULL"));
        // A row whose column is NULL does not match, because NULL <> value is itself NULL.
        return compare("<>", bindable(v));
    case SegmentOperator::CONTAINS:
        return like(false, "%", "%");
    case SegmentOperator::NOT_CONTAINS:
        return like(true, "%", "%");
    case SegmentOperator::STARTS_WITH:
        return like(false, "", "%");
    case SegmentOperator::ENDS_WITH:
        return like(false, "%", "");
    case SegmentOperator::IS_EMPTY:
        return cond(QStringLiteral("(%1 IS NULL OR %1 = ?)").arg(col), {toSql(QString())});
    case SegmentOperator::IS_NOT_EMPTY:
        return cond(QStringLiteral("(%1 IS NOT NULL AND %1 <> ?)").arg(col), {toSql(QString())});
    case SegmentOperator::GREATER_THAN:
        // A null value would bind as NULL and reject every row, so this and the next three
        // ordering operators give no condition for it.
        return v.isNull() ? std::nullopt : compare(">", bindable(v));
    case SegmentOperator::LESS_THAN:
        return v.isNull() ? std::nullopt : compare("<", bindable(v));
    case SegmentOperator::GREATER_OR_EQUAL:
        return v.isNull() ? std::nullopt : compare(">=", bindable(v));
    case SegmentOperator::LESS_OR_EQUAL:
        return v.isNull() ? std::nullopt : compare("<=", bindable(v));
    case SegmentOperator::BETWEEN: {
        auto p = listParams();
        // Needs exactly two bounds, lower first. SQL's BETWEEN includes both ends, and reversed
        // bounds match nothing.
        if (!p || p->size() != 2)
            return std::nullopt;
        return cond(col + QStringLiteral(" BETWEEN ? AND ?"), *p);
    }
    case SegmentOperator::BEFORE:
        return compare("<", dateBindable(v));
    case SegmentOperator::AFTER:
        return compare(">", dateBindable(v));
    case SegmentOperator::IN_LAST_DAYS:
        // With 7 days the column must be at or after the moment seven days ago; NOT_IN_LAST_DAYS
        // takes what lies strictly before it. A NULL column matches neither.
        return compare(">=", daysAgo());
    case SegmentOperator::NOT_IN_LAST_DAYS:
        return compare("<", daysAgo());
    case SegmentOperator::IS_TRUE:
        return cond(col + QStringLiteral(" = ?"), {toSql(true)});
    case SegmentOperator::IS_FALSE:
        return cond(col + QStringLiteral(" = ?"), {toSql(false)});
    case SegmentOperator::IN_LIST: {
        auto p = listParams();
        if (!p)
            return std::nullopt;
        // An empty list gives "IN ()", which SQLite accepts as false, so IN_LIST then matches no
        // row and NOT_IN_LIST every row.
        return cond(QStringLiteral("%1 IN (%2)").arg(col, marks(p->size())), *p);
    }
    case SegmentOperator::NOT_IN_LIST: {
        auto p = listParams();
        if (!p)
            return std::nullopt;
        return cond(QStringLiteral("NOT (%1 IN (%2))").arg(col, marks(p->size())), *p);
    }
    }
    return std::nullopt;
}

} // namespace vonnel
