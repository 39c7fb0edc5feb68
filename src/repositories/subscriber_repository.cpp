/*
 * Turns questions about the subscribers table into SQL and maps the rows back to records through
 * the base repository. Look-ups by address share one normalised form and two statements: an
 * indexed match on the lower-cased text, then a scan for rows stored with capitals. AddressLookup
 * does that scan once, in its constructor, and answers later look-ups from the resulting map and
 * the index. Free-text search goes to a SubscriberSearch, made on first use and kept, which
 * supplies matching ids that are then read row by row. Creating and revoking consent look the
 * address up first and write through the base repository.
 */
#include "repositories/subscriber_repository.h"

#include "models/tag_text.h"
#include "models/text_match.h"
#include "repositories/value_slices.h"
#include "utils/invalid_argument.h"

#include <QSet>
#include <algorithm>

namespace vonnel {

namespace {

// Both conditions come from the record's class, so the listing and the count of consented
// subscribers apply the same rule.
const char* const CONSENTED = Subscriber::VALID_CONSENT_SQL;
const char* const UNCONSENTED = Subscriber::NO_VALID_CONSENT_SQL;

} // namespace

SubscriberRepository::SubscriberRepository(Session& session) : BaseRepository<Subscriber>(session) {}

namespace {

// An address as every look-up compares it.
QString lookupForm(const QString& email) {
    return email.trimmed().toLower();
}

// The address index finds what is stored lower-cased; only the addresses stored with capitals need lower().
constexpr const char* EXACT_ADDRESS = " WHERE email = ?";
// The first condition leaves out rows already in lower case, so no row can answer both this
// statement and the exact one, and joining their results gives no duplicates.
constexpr const char* CAPITALISED_ADDRESS = " WHERE email <> lower(email) AND lower(email) = ? ORDER BY id";

} // namespace

// When this repository is the last holder of m_search, letting go of it joins the refresh thread,
// so destruction can wait for a read of the table under way.
SubscriberRepository::~SubscriberRepository() = default;

// The order of the two statements is the rule of choice: with "ANN" as id 3 and "ann" as id 7, the
// exact statement returns 7 and the second never runs. With "ANN" as id 3 and "Ann" as id 5, the
// first finds nothing and the second returns 3, the lowest id.
std::optional<Subscriber> SubscriberRepository::find_by_email(const QString& email) const {
    const QString normalised = lookupForm(email);
    logger()->debug("Finding subscriber by email: {}", normalised);
    static const std::string exact = selectSql() + EXACT_ADDRESS;
    if (auto found = one(exact.c_str(), {toSql(normalised)}))
        return found;
    static const std::string capitalised = selectSql() + CAPITALISED_ADDRESS + " LIMIT 1";
    return one(capitalised.c_str(), {toSql(normalised)});
}

bool SubscriberRepository::email_exists(const QString& email) const {
    return find_by_email(email).has_value();
}

std::vector<Subscriber> SubscriberRepository::find_all_by_email(const QString& email) const {
    const QString normalised = lookupForm(email);
    logger()->debug("Finding subscriber by email: {}", normalised);
    static const std::string exact = selectSql() + EXACT_ADDRESS;
    static const std::string capitalised = selectSql() + CAPITALISED_ADDRESS;
    std::vector<Subscriber> out = list(exact.c_str(), {toSql(normalised)});
    for (Subscriber& s : list(capitalised.c_str(), {toSql(normalised)}))
        out.push_back(std::move(s));
    // Each list has its own order, so the joined one is sorted again: an exact row 7 followed by
    // capitalised rows 3 and 9 becomes 3, 7, 9.
    std::sort(out.begin(), out.end(), [](const Subscriber& a, const Subscriber& b) { return a.id < b.id; });
    return out;
}

// Insert replaces the value of a key already there, so descending ids leave the lowest: "Ann" as
// id 9 goes in first, then "ANN" as id 4 overwrites it under "ann". The map is not refreshed
// afterwards.
SubscriberRepository::AddressLookup::AddressLookup(Session& session) : m_session(session) {
    auto q = session.query("SELECT email, id FROM subscribers WHERE email <> lower(email) ORDER BY id DESC");
    while (q.next())
        m_capitalised.insert(lookupForm(q.toText(0)), q.toInt(1)); // the oldest is read last
}

bool SubscriberRepository::AddressLookup::stored_with_capitals(const QString& email) const {
    // The empty test comes first so that a table without capitalised addresses costs no
    // normalising per look-up.
    return !m_capitalised.isEmpty() && m_capitalised.contains(lookupForm(email));
}

std::vector<Subscriber> SubscriberRepository::AddressLookup::holders(const QString& email) const {
    const SubscriberRepository repository(m_session);
    // Only an address in the map needs the statement that applies lower() to the stored side; for
    // the others the exact match gives the full answer as of the map's reading.
    if (stored_with_capitals(email))
        return repository.find_all_by_email(email);
    static const std::string exact = selectSql() + EXACT_ADDRESS;
    return repository.list(exact.c_str(), {toSql(lookupForm(email))});
}

// The index is asked before the map, so a lower-cased row wins over a capitalised one, as in
// find_by_email.
std::optional<qint64> SubscriberRepository::AddressLookup::id_of(const QString& email) const {
    const QString normalised = lookupForm(email);
    static const std::string exact = std::string("SELECT id FROM subscribers") + EXACT_ADDRESS;
    auto q = m_session.query(exact.c_str(), normalised);
    if (q.next())
        return q.toInt(0);
    if (const auto it = m_capitalised.constFind(normalised); it != m_capitalised.constEnd())
        return *it;
    return std::nullopt;
}

// Spellings that share a lookup form are asked for once and all receive the same id: "Ann" and "
// ann " both map to "ann", and each comes back as its own key. Addresses without a subscriber are
// left out of the result, so a caller must test for the key.
QHash<QString, qint64> SubscriberRepository::AddressLookup::ids_of(const QStringList& emails) const {
    QHash<QString, QStringList> given; // the lookup form to the spellings given
    for (const QString& email : emails)
        given[lookupForm(email)] << email;
    const QStringList forms = given.keys();
    QHash<QString, qint64> found;
    // The match is exact, so the stored text that becomes the key in found equals the lookup form
    // asked for.
    for_each_value_slice("SELECT email, id FROM subscribers WHERE email IN (", forms,
                         [&](const std::string& sql, const SqlParams& params) {
                             auto q = m_session.queryParams(sql.c_str(), params);
                             while (q.next())
                                 found.insert(q.toText(0), q.toInt(1));
                         });
    QHash<QString, qint64> out;
    for (auto it = given.cbegin(); it != given.cend(); ++it) {
        std::optional<qint64> id;
        // Same preference as id_of: the exact row first, the map of capitalised ones only when
        // there is none.
        if (const auto f = found.constFind(it.key()); f != found.constEnd())
            id = *f;
        else if (const auto c = m_capitalised.constFind(it.key()); c != m_capitalised.constEnd())
            id = *c;
        if (id)
            for (const QString& email : it.value())
                out.insert(email, *id);
    }
    return out;
}

bool SubscriberRepository::AddressLookup::contains(const QString& email) const {
    // The map is tested first because a hit there saves the query.
    return stored_with_capitals(email) || id_of(email).has_value();
}

std::vector<Subscriber> SubscriberRepository::get_consented_subscribers(std::optional<qint64> limit,
                                                                        qint64 offset) const {
    logger()->debug("Getting consented subscribers");
    static const std::string sql = selectSql() + " WHERE " + CONSENTED + " LIMIT ? OFFSET ?";
    return list(sql.c_str(), {limitValue(limit), toSql(offset)});
}

qint64 SubscriberRepository::count_consented() const {
    static const std::string sql = std::string("SELECT count(*) FROM subscribers WHERE ") + CONSENTED;
    return scalar(sql.c_str());
}

std::vector<Subscriber> SubscriberRepository::get_unconsented_subscribers(std::optional<qint64> limit,
                                                                          qint64 offset) const {
    logger()->debug("Getting unconsented subscribers");
    static const std::string sql = selectSql() + " WHERE " + UNCONSENTED + " LIMIT ? OFFSET ?";
    return list(sql.c_str(), {limitValue(limit), toSql(offset)});
}

std::vector<Subscriber> SubscriberRepository::search_by_email(const QString& email_pattern,
                                                              std::optional<qint64> limit) const {
    logger()->debug("Searching subscribers by pattern: {}", email_pattern);
    static const std::string sql = selectSql() + " WHERE email LIKE ? LIMIT ?";
    return list(sql.c_str(), {toSql(email_pattern), limitValue(limit)});
}

std::vector<Subscriber> SubscriberRepository::search_by_name(const QString& name_pattern,
                                                             std::optional<qint64> limit) const {
    logger()->debug("Searching subscribers by name: {}", name_pattern);
    static const std::string sql = selectSql() + " WHERE name LIKE ? LIMIT ?";
    return list(sql.c_str(), {toSql(name_pattern), limitValue(limit)});
}

// The check ignores case, so a stored "ANN" blocks a new "ann", which the unique index alone would
// let through. Consent is given before create, so the row is written with it from the start.
Subscriber SubscriberRepository::create_with_consent(const QString& email, std::optional<QString> name) {
    if (email_exists(email))
        throw InvalidArgument(QStringLiteral("Email already exists: %1").arg(email));
    Subscriber subscriber(email, std::move(name));
    subscriber.give_consent();
    create(subscriber);
    return subscriber;
}

// True means that at least one row was found, whether or not it had consent before; false means
// that nothing was written.
bool SubscriberRepository::revoke_consent_by_email(const QString& email) {
    // Every stored spelling of the address is the same person.
    std::vector<Subscriber> holders = find_all_by_email(email);
    if (holders.empty()) {
        logger()->warn("Cannot revoke consent: subscriber not found: {}", email);
        return false;
    }
    for (Subscriber& subscriber : holders) {
        subscriber.revoke_consent();
        update(subscriber);
    }
    logger()->info("Revoked consent for: {}", email);
    return true;
}

QStringList SubscriberRepository::get_all_tags() const {
    QStringList names;
    QSet<QString> seen;
    auto q = session().query("SELECT tags FROM subscribers WHERE tags IS NOT NULL");
    while (q.next()) {
        for (const QString& name : Subscriber::split_tags(q.toText(0))) {
            // The set compares with case, so "News" and "news" both stay in the list.
            if (seen.contains(name))
                continue;
            seen.insert(name);
            names << name;
        }
    }
    // Spellings that differ only in case compare equal here; the stable sort leaves them in the
    // order they were first read.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    return names;
}

// The tag test is part of the WHERE clause, so limit and offset count only rows that carry the
// tag, and count_by_tag, with the same condition, gives the total for paging.
std::vector<Subscriber> SubscriberRepository::get_by_tag(const QString& tag, std::optional<qint64> limit,
                                                         qint64 offset) const {
    logger()->debug("Getting subscribers with tag: {}", tag);
    // One statement by the one tag rule (the function reads each row's tags as every other road does).
    static const std::string sql = selectSql() + " WHERE vonnel_has_tag(tags, ?) = 1 LIMIT ? OFFSET ?";
    return list(sql.c_str(), {toSql(tag), limitValue(limit), toSql(offset)});
}

qint64 SubscriberRepository::count_by_tag(const QString& tag) const {
    return session().scalarInt("SELECT count(*) FROM subscribers WHERE vonnel_has_tag(tags, ?) = 1", tag).value_or(0);
}

SubscriberPage SubscriberRepository::search_page_with_total(const QString& search_text, std::optional<qint64> limit,
                                                            qint64 offset) const {
    // The search functions take every character as itself ("%" and "_" included), which LIKE would not, and cost a
    // fraction of LIKE per row. One pass finds every match; a page then reads its own rows by id.
    const std::shared_ptr<const SearchMatches> matches = searchMatches(search_text);
    SubscriberPage page;
    // Set before the limit is looked at, so a limit of 0 still reports how many subscribers match,
    // with no rows read.
    page.total = matches->total();
    if (limit && *limit <= 0)
        return page;
    const std::vector<qint64> ids = matches->page(offset, limit.value_or(-1));
    page.rows.reserve(ids.size());
    // Reading one id at a time keeps the order of the match list, address matches before name-only
    // ones. A row that is gone is skipped, so a page can hold fewer rows than ids.
    for (const qint64 id : ids)
        if (std::optional<Subscriber> s = get_by_id(id)) // gone since the pass only if the session is mid-write
            page.rows.push_back(std::move(*s));
    return page;
}

std::vector<Subscriber> SubscriberRepository::search_page(const QString& search_text, std::optional<qint64> limit,
                                                          qint64 offset) const {
    return search_page_with_total(search_text, limit, offset).rows;
}

// The search object must outlast the call: it keeps the last text's matches, so a further page or
// a count for the same text over an unchanged table needs no new pass. Inside a transaction
// nothing is kept and each call scans the table.
std::shared_ptr<const SearchMatches> SubscriberRepository::searchMatches(const QString& search_text) const {
    if (!m_search)
        m_search = std::make_shared<SubscriberSearch>();
    return m_search->matches(session(), search_text);
}

// Uses the same object as searchMatches, since the copy read ahead helps only the search that owns
// it. The request does nothing inside a transaction, on an in-memory database or where the table's
// changes are not counted; the first search then reads what it needs itself.
void SubscriberRepository::read_search_ahead() const {
    if (!m_search)
        m_search = std::make_shared<SubscriberSearch>();
    m_search->read_ahead(session());
}

qint64 SubscriberRepository::count_search(const QString& search_text) const {
    return searchMatches(search_text)->total();
}

} // namespace vonnel
