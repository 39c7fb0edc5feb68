#include "repositories/subscriber_search.h"

#include "models/table_changes.h"
#include "models/text_match.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace vonnel {

namespace {

// Below this many rows one scan answers a keystroke quickly enough that splitting it costs more than it gives.
constexpr qint64 SPLIT_SEARCH_ROWS = 200000;

// The condition of one range of a split pass: below the first boundary (part 0), between two, or from the last on.
// The ranges read the narrow (email, name) index, which holds the id too.
std::string rangeSql(const char* select, const QStringList& boundaries, qsizetype part, QByteArray& low,
                     QByteArray& high) {
    std::string sql = std::string(select) + " FROM subscribers";
    if (boundaries.isEmpty())
        return sql;
    if (part > 0)
        low = boundaries[part - 1].toUtf8();
    if (part < boundaries.size())
        high = boundaries[part].toUtf8();
    if (part == 0)
        return sql + " WHERE email < ?4";
    if (part == boundaries.size())
        return sql + " WHERE email >= ?3";
    return sql + " WHERE email >= ?3 AND email < ?4";
}

sqlite3_stmt* prepareRange(Session& session, const std::string& sql, const QByteArray& low, const QByteArray& high) {
    sqlite3* db = session.handle();
    if (!db)
        throw DatabaseError("search: the session is closed");
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        throw DatabaseError(std::string("search: ") + sqlite3_errmsg(db), rc, sqlite3_errmsg(db));
    if (!low.isNull())
        sqlite3_bind_text(stmt, 3, low.constData(), int(low.size()), SQLITE_STATIC);
    if (!high.isNull())
        sqlite3_bind_text(stmt, 4, high.constData(), int(high.size()), SQLITE_STATIC);
    return stmt;
}

void collectRange(Session& session, const QString& text, const QStringList& boundaries, qsizetype part,
                  SearchSink& sink) {
    QByteArray low, high;
    const std::string sql =
        rangeSql("SELECT vonnel_search_collect(id, email, name, ?1, ?2)", boundaries, part, low, high);
    sqlite3_stmt* stmt = prepareRange(session, sql, low, high);
    const QByteArray needle = text.toUtf8();
    sqlite3_bind_text(stmt, 1, needle.constData(), int(needle.size()), SQLITE_STATIC);
    sqlite3_bind_pointer(stmt, 2, &sink, SEARCH_SINK_TYPE, nullptr);
    const int rc = sqlite3_step(stmt);
    const std::string error = rc == SQLITE_ROW ? std::string() : std::string(sqlite3_errmsg(session.handle()));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW)
        throw DatabaseError("search: " + error, rc, error);
}

constexpr const char* SEARCH_TEXT_TYPE = "vonnel_search_text";

// argv: id, email, name, text: appends the row to the SearchText bound (sqlite3_bind_pointer) as text. An aggregate,
// so that the rows never leave the statement one by one: a quarter of the cost of stepping through them.
void copyStep(sqlite3_context*, int, sqlite3_value** argv) {
    auto* text = static_cast<SearchText*>(sqlite3_value_pointer(argv[3], SEARCH_TEXT_TYPE));
    if (!text)
        return;
    const auto* email = static_cast<const char*>(sqlite3_value_blob(argv[1]));
    const bool noName = sqlite3_value_type(argv[2]) == SQLITE_NULL;
    const auto* name = noName ? nullptr : static_cast<const char*>(sqlite3_value_blob(argv[2]));
    text->add_row(sqlite3_value_int64(argv[0]), email ? email : "", email ? size_t(sqlite3_value_bytes(argv[1])) : 0,
                  noName ? nullptr
                  : name ? name
                         : "",
                  name ? size_t(sqlite3_value_bytes(argv[2])) : 0);
}

void copyFinal(sqlite3_context* ctx) {
    sqlite3_result_int(ctx, 0);
}

// rows: about how many the range holds. Room for them is taken at once: a copy grown by doubling copies and touches
// twice its memory, and page faults are most of what a read of a large table costs.
void readRange(Session& session, const QStringList& boundaries, qsizetype part, SearchText& text, size_t rows) {
    text.clear();
    // Room not used is never touched, so never resident.
    constexpr size_t ROOM_PER_VALUE = 40;
    rows += rows / 4 + 16;
    text.ids.reserve(rows);
    text.email_starts.reserve(rows + 1);
    text.name_starts.reserve(rows + 1);
    text.no_name.reserve(rows);
    text.emails.reserve(rows * ROOM_PER_VALUE);
    text.names.reserve(rows * ROOM_PER_VALUE);
    if (session.handle())
        sqlite3_create_function(session.handle(), "vonnel_search_copy", 4, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                nullptr, copyStep, copyFinal);
    QByteArray low, high;
    const std::string sql = rangeSql("SELECT vonnel_search_copy(id, email, name, ?1)", boundaries, part, low, high);
    sqlite3_stmt* stmt = prepareRange(session, sql, low, high);
    sqlite3_bind_pointer(stmt, 1, &text, SEARCH_TEXT_TYPE, nullptr);
    const int rc = sqlite3_step(stmt);
    const std::string error = rc == SQLITE_ROW ? std::string() : std::string(sqlite3_errmsg(session.handle()));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW)
        throw DatabaseError("search: " + error, rc, error);
    text.close();
}

bool testBit(const std::vector<std::uint64_t>& bits, qint64 id) {
    const auto word = size_t(id >> 6);
    return word < bits.size() && (bits[word] >> (id & 63) & 1) != 0;
}

void setBit(std::vector<std::uint64_t>& bits, qint64 id) {
    const auto word = size_t(id >> 6);
    if (word >= bits.size())
        bits.resize(std::max(word + 1, bits.size() * 2));
    bits[word] |= std::uint64_t(1) << (id & 63);
}

// The ids of the rows whose value (of values, split at starts) holds needle (folded, no zero byte) go to bits, but
// for those marked in skip (rows changed since, found in a part of their own). One pass over the bytes: each hit
// names its row, and the search goes on from the next row.
void scanValues(const std::string& values, const std::vector<std::uint32_t>& starts, const std::vector<qint64>& ids,
                const std::vector<bool>* absent, const std::vector<std::uint64_t>& skip, const QByteArray& needle,
                std::vector<std::uint64_t>& bits) {
    const size_t rows = ids.size();
    if (needle.isEmpty()) { // every value present holds the empty text
        for (size_t row = 0; row < rows; ++row)
            if ((!absent || !(*absent)[row]) && !testBit(skip, ids[row]))
                setBit(bits, ids[row]);
        return;
    }
    const char* base = values.data();
    const size_t size = values.size();
    const size_t n = size_t(needle.size());
    size_t pos = 0;
    size_t row = 0;
    while (pos < size && row < rows) {
        const void* hit = n == 1 ? std::memchr(base + pos, needle[0], size - pos)
                                 : memmem(base + pos, size - pos, needle.constData(), n);
        if (!hit)
            break;
        const size_t at = size_t(static_cast<const char*>(hit) - base);
        while (starts[row + 1] <= at)
            ++row;
        if (!testBit(skip, ids[row]))
            setBit(bits, ids[row]); // an absent value is empty: it holds no byte to hit
        pos = starts[row + 1];
        ++row;
    }
}

// The set bits of bits, as ids in ascending order.
void appendIds(const std::vector<std::uint64_t>& bits, std::vector<qint64>& out) {
    size_t count = 0;
    for (std::uint64_t word : bits)
        count += size_t(std::popcount(word));
    out.reserve(count);
    for (size_t w = 0; w < bits.size(); ++w)
        for (std::uint64_t word = bits[w]; word != 0; word &= word - 1)
            out.push_back(qint64(w * 64 + size_t(std::countr_zero(word))));
}

// Bits of every sink ORed into the first; grows it as needed.
void orInto(std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& from) {
    if (from.size() > into.size())
        into.resize(from.size());
    for (size_t i = 0; i < from.size(); ++i)
        into[i] |= from[i];
}

} // namespace

SearchMatches find_search_matches(Session& session, const QString& text, const QStringList& boundaries,
                                  SearchWorkers* workers) {
    const bool split = workers && !boundaries.isEmpty() && workers->count() >= boundaries.size() &&
                       !session.inTransaction() && session.engine()->path() != QLatin1String(":memory:");
    const qsizetype parts = split ? boundaries.size() + 1 : 1;
    std::vector<SearchSink> sinks(static_cast<size_t>(parts));
    if (split) {
        // The workers write into sinks: they are done before sinks goes, whatever the first range does.
        workers->run_parts(size_t(parts), session, [&](size_t part, Session& own) {
            collectRange(own, text, boundaries, qsizetype(part), sinks[part]);
        });
    } else {
        collectRange(session, text, {}, 0, sinks[0]);
    }
    for (size_t i = 1; i < sinks.size(); ++i) {
        orInto(sinks[0].by_email, sinks[i].by_email);
        orInto(sinks[0].by_name, sinks[i].by_name);
    }
    std::vector<std::uint64_t>& byName = sinks[0].by_name;
    const std::vector<std::uint64_t>& byEmail = sinks[0].by_email;
    for (size_t i = 0; i < byName.size() && i < byEmail.size(); ++i)
        byName[i] &= ~byEmail[i];
    SearchMatches matches;
    appendIds(byEmail, matches.by_email);
    appendIds(byName, matches.by_name);
    return matches;
}

QStringList search_split_boundaries(Session& session) {
    const qint64 lastId = session.scalarInt("SELECT max(id) FROM subscribers").value_or(0);
    const unsigned parts = std::min(std::thread::hardware_concurrency(), 8u);
    if (lastId < SPLIT_SEARCH_ROWS || parts < 2)
        return {};
    // Addresses at evenly spaced ids, each found by its rowid: their order gives the list's address quantiles,
    // whatever the letters the list's addresses start with, for the price of a few dozen look-ups.
    constexpr int SAMPLES = 64;
    QStringList sample;
    for (int i = 0; i < SAMPLES; ++i) {
        auto q =
            session.query("SELECT email FROM subscribers WHERE id >= ?1 ORDER BY id LIMIT 1", lastId * i / SAMPLES + 1);
        if (q.next())
            sample << q.toText(0);
    }
    std::sort(sample.begin(), sample.end(), [](const QString& a, const QString& b) {
        return a.toUtf8() < b.toUtf8(); // SQLite's own order of the column
    });
    QStringList boundaries;
    for (unsigned part = 1; part < parts && !sample.isEmpty(); ++part) {
        const QString& at = sample[qsizetype(sample.size() * part / parts)];
        if (boundaries.isEmpty() || boundaries.back() != at)
            boundaries << at;
    }
    return boundaries;
}

struct SubscriberSearch::Refresh {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::uint64_t requested = 0; // commits that changed the subscribers, as told, and reads ahead asked for
    std::uint64_t finished = 0;  // of those, the ones the copy has caught up with
    bool readAhead = false;      // a copy is to be read though none is kept yet
    bool stop = false;
};

SubscriberSearch::~SubscriberSearch() {
    m_listener.reset();
    if (m_refresh) {
        {
            std::lock_guard lock(m_refresh->mutex);
            m_refresh->stop = true;
        }
        m_refresh->wake.notify_all();
    }
    if (m_refreshThread.joinable())
        m_refreshThread.join();
}

void SubscriberSearch::startRefresh(const std::shared_ptr<Engine>& engine, Session& session) {
    auto refresh = std::make_shared<Refresh>();
    m_listener = on_table_change(session.handle(), "subscribers", [refresh] {
        {
            std::lock_guard lock(refresh->mutex);
            ++refresh->requested;
        }
        refresh->wake.notify_one();
    });
    if (!m_listener)
        return;
    m_refresh = refresh;
    m_refreshThread = std::thread([this, engine] { refreshLoop(engine); });
}

void SubscriberSearch::read_ahead(Session& session) {
    if (session.inTransaction() || session.engine()->path() == QLatin1String(":memory:") ||
        !table_change_count(session.handle(), "subscribers"))
        return; // a copy no count vouches for is read by the keystroke that needs it
    follow(session);
    if (!m_refreshThread.joinable())
        startRefresh(session.engine(), session);
    if (!m_refresh)
        return;
    {
        std::lock_guard lock(m_refresh->mutex);
        m_refresh->readAhead = true;
        ++m_refresh->requested;
    }
    m_refresh->wake.notify_one();
}

void SubscriberSearch::refreshLoop(std::shared_ptr<Engine> engine) {
    std::unique_ptr<Session> session; // this thread's own, kept between refreshes
    Refresh& r = *m_refresh;
    for (;;) {
        std::uint64_t target = 0;
        bool readAhead = false;
        {
            std::unique_lock lock(r.mutex);
            r.wake.wait(lock, [&] { return r.stop || r.requested > r.finished; });
            if (r.stop)
                break;
            target = r.requested; // the commits told so far are all in the read that follows
            readAhead = std::exchange(r.readAhead, false);
        }
        try {
            if (!session) {
                session = std::make_unique<Session>(engine);
                use_small_page_cache(*session);
            }
            std::lock_guard copy(m_copyMutex);
            if (readAhead && m_textStamp.subscriber_commits < 0 && m_text_parts.empty())
                catchUp(*session, stampOf(*session));
            else
                refreshText(*session);
        } catch (...) {
            session.reset(); // the copy is marked unread: the next keystroke reads it itself
        }
        {
            std::lock_guard lock(r.mutex);
            r.finished = std::max(r.finished, target);
        }
        r.done.notify_all();
    }
}

void SubscriberSearch::refreshText(Session& session) {
    if (m_textStamp.subscriber_commits < 0)
        return; // no copy to keep, or one a count does not vouch for
    const Stamp stamp = stampOf(session);
    if (stamp.subscriber_commits < 0 || stamp == m_textStamp)
        return;
    catchUp(session, stamp);
}

void SubscriberSearch::waitForRefresh() {
    if (!m_refresh)
        return;
    Refresh& r = *m_refresh;
    std::unique_lock lock(r.mutex);
    const std::uint64_t target = r.requested; // not the commits that come while it waits
    r.done.wait(lock, [&] { return r.stop || r.finished >= target; });
}

SubscriberSearch::Stamp SubscriberSearch::stampOf(Session& session) {
    Stamp stamp;
    // The commits that changed the subscribers, this session's own included, taken before the copy is read: a
    // commit that races the read moves the count after it, and the next search reads its rows again.
    const std::optional<std::int64_t> commits = table_change_count(session.handle(), "subscribers");
    const std::optional<std::int64_t> foreign = commits ? foreign_commit_count(session.handle()) : std::nullopt;
    if (commits && foreign) {
        stamp.subscriber_commits = *commits;
        // A commit of a connection nobody watches tells no rows.
        stamp.foreign_commits = *foreign;
        stamp.schema_version = session.scalarInt("PRAGMA schema_version").value_or(-1);
        return stamp;
    }
    // Not counted on this file: data_version moves with every commit of another connection; this session's own
    // changes are counted by total_changes (rolled-back ones too, which only costs a pass).
    stamp.data_version = session.scalarInt("PRAGMA data_version").value_or(-1);
    stamp.changes = session.handle() ? qint64(sqlite3_total_changes64(session.handle())) : -1;
    return stamp;
}

void SubscriberSearch::follow(Session& session) {
    // Before the first stamp: every commit counted after it tells its rows.
    if (!m_follow)
        m_follow = follow_table_rows(session.handle(), "subscribers");
}

void SubscriberSearch::catchUp(Session& session, const Stamp& stamp) {
    const bool counted = stamp.subscriber_commits >= 0 && m_textStamp.subscriber_commits >= 0;
    if (counted && stamp.foreign_commits == m_textStamp.foreign_commits &&
        stamp.schema_version == m_textStamp.schema_version) {
        std::optional<std::vector<std::int64_t>> rows = table_rows_changed(
            session.handle(), "subscribers", m_textStamp.subscriber_commits, stamp.subscriber_commits);
        if (rows && applyChangedRows(session, std::move(*rows))) {
            m_textStamp = stamp;
            return;
        }
    }
    m_textStamp = Stamp();
    m_changed.clear();
    m_changed_ids.clear();
    m_changed_text.clear();
    readText(session);
    m_textStamp = stamp;
}

bool SubscriberSearch::applyChangedRows(Session& session, std::vector<std::int64_t> rows) {
    // More changed rows than this are read again with the table: a part of their own would cost a keystroke more
    // than the pass saves.
    constexpr size_t MAX_CHANGED_ROWS = 50000;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty())
        return true;
    if (rows.size() + m_changed.size() > MAX_CHANGED_ROWS)
        return false;
    sqlite3* db = session.handle();
    if (!db)
        throw DatabaseError("search: the session is closed");
    // One statement, so that every row is read from the same state of the table.
    QByteArray list = "[";
    for (const std::int64_t id : rows)
        list += QByteArray::number(qint64(id)) + ',';
    list.back() = ']';
    sqlite3_stmt* stmt = nullptr;
    int rc =
        sqlite3_prepare_v2(db, "SELECT id, email, name FROM subscribers WHERE id IN (SELECT value FROM json_each(?1))",
                           -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        throw DatabaseError(std::string("search: ") + sqlite3_errmsg(db), rc, sqlite3_errmsg(db));
    sqlite3_bind_text(stmt, 1, list.constData(), int(list.size()), SQLITE_STATIC);
    std::map<qint64, ChangedRow> found;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ChangedRow row;
        const auto bytes = [stmt](int column) {
            const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, column));
            return QByteArray(text ? text : "", sqlite3_column_bytes(stmt, column));
        };
        row.email = bytes(1);
        row.no_name = sqlite3_column_type(stmt, 2) == SQLITE_NULL;
        if (!row.no_name)
            row.name = bytes(2);
        found[sqlite3_column_int64(stmt, 0)] = std::move(row);
    }
    const std::string error = rc == SQLITE_DONE ? std::string() : std::string(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        throw DatabaseError("search: " + error, rc, error);
    for (const std::int64_t id : rows) {
        setBit(m_changed_ids, id);
        const auto it = found.find(id);
        ChangedRow& kept = m_changed[id];
        if (it == found.end())
            kept = ChangedRow{true, false, {}, {}};
        else
            kept = std::move(it->second);
    }
    m_changed_text.clear();
    for (const auto& [id, row] : m_changed)
        if (!row.gone)
            m_changed_text.add_row(id, row.email.constData(), size_t(row.email.size()),
                                   row.no_name ? nullptr : row.name.constData(), size_t(row.name.size()));
    m_changed_text.close();
    return true;
}

void SubscriberSearch::readText(Session& session) {
    // Other connections see nothing of an in-memory database.
    const QStringList boundaries =
        session.engine()->path() == QLatin1String(":memory:") ? QStringList() : search_split_boundaries(session);
    const size_t parts = size_t(boundaries.size()) + 1;
    m_text_parts.resize(parts);
    // The parts split at address quantiles: each holds about its share of the rows.
    const auto rows = size_t(std::max<qint64>(session.scalarInt("SELECT max(id) FROM subscribers").value_or(0), 0));
    if (parts == 1) {
        readRange(session, {}, 0, m_text_parts[0], rows);
        return;
    }
    if (!m_workers || m_workers->count() < boundaries.size())
        m_workers = std::make_unique<SearchWorkers>(session.engine(), int(boundaries.size()));
    m_workers->run_parts(parts, session, [&](size_t part, Session& own) {
        readRange(own, boundaries, qsizetype(part), m_text_parts[part], rows / parts);
    });
}

std::shared_ptr<const SearchMatches> SubscriberSearch::matches(Session& session, const QString& text) {
    const QByteArray needle = text.toUtf8();
    if (session.inTransaction() || needle.contains('\0')) {
        // Rows not committed yet count, and may still go: seen by this session alone, kept by nobody. (A zero in
        // the text would reach across the copy's value ends.)
        m_matches.reset();
        return std::make_shared<const SearchMatches>(find_search_matches(session, text, {}, nullptr));
    }
    waitForRefresh();
    std::lock_guard copy(m_copyMutex);
    follow(session);
    const Stamp stamp = stampOf(session);
    if (m_matches && stamp == m_matchesStamp && text == m_text)
        return m_matches;
    // The last result's memory serves this one when nobody holds it any more: a broad search's ids are megabytes,
    // fresh pages for each keystroke otherwise. A large result is never held twice.
    std::shared_ptr<SearchMatches> found = m_matches.use_count() == 1
                                               ? std::const_pointer_cast<SearchMatches>(m_matches)
                                               : std::make_shared<SearchMatches>();
    m_matches.reset();
    found->by_email.clear();
    found->by_name.clear();
    if (!(stamp == m_textStamp)) {
        catchUp(session, stamp);
        // A large copy is kept up to date by a refresh of its own from here on.
        if (m_text_parts.size() > 1 && stamp.subscriber_commits >= 0 && !m_refreshThread.joinable())
            startRefresh(session.engine(), session);
    }
    QByteArray folded = needle;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    // Each part is scanned where it was read: the first here, the others on their workers, at once; the rows
    // changed since are left out there and found in their own part, scanned last.
    const size_t parts = m_text_parts.size();
    std::vector<SearchSink> sinks(parts + 1);
    const auto scan = [&folded](const SearchText& part, const std::vector<std::uint64_t>& skip, SearchSink& sink) {
        scanValues(part.emails, part.email_starts, part.ids, nullptr, skip, folded, sink.by_email);
        scanValues(part.names, part.name_starts, part.ids, &part.no_name, skip, folded, sink.by_name);
    };
    if (parts > 1 && m_workers && m_workers->count() + 1 >= int(parts)) {
        m_workers->run_parts(parts, session,
                             [&](size_t part, Session&) { scan(m_text_parts[part], m_changed_ids, sinks[part]); });
    } else {
        for (size_t part = 0; part < parts; ++part)
            scan(m_text_parts[part], m_changed_ids, sinks[part]);
    }
    if (!m_changed_text.ids.empty())
        scan(m_changed_text, {}, sinks[parts]);
    SearchSink& sink = sinks[0];
    for (size_t i = 1; i < sinks.size(); ++i) {
        orInto(sink.by_email, sinks[i].by_email);
        orInto(sink.by_name, sinks[i].by_name);
    }
    for (size_t i = 0; i < sink.by_name.size() && i < sink.by_email.size(); ++i)
        sink.by_name[i] &= ~sink.by_email[i];
    appendIds(sink.by_email, found->by_email);
    appendIds(sink.by_name, found->by_name);
    m_text = text;
    m_matchesStamp = stamp;
    m_matches = found;
    return found;
}

} // namespace vonnel
