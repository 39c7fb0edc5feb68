#include "repositories/subscriber_search.h"

#include "models/text_match.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vonnel {

namespace {

// Below this many rows one scan answers a keystroke quickly enough that splitting it costs more than it gives.
constexpr qint64 SPLIT_SEARCH_ROWS = 200000;

// One range of the pass: below the first boundary (part 0), between two, or from the last on. The ranges read the
// narrow (email, name) index, which holds the id too.
void collectRange(Session& session, const QString& text, const QStringList& boundaries, qsizetype part,
                  SearchSink& sink) {
    const char* sql = "SELECT vonnel_search_collect(id, email, name, ?1, ?2) FROM subscribers";
    QByteArray low, high;
    if (!boundaries.isEmpty()) {
        if (part == 0) {
            sql = "SELECT vonnel_search_collect(id, email, name, ?1, ?2) FROM subscribers WHERE email < ?4";
            high = boundaries.front().toUtf8();
        } else if (part == boundaries.size()) {
            sql = "SELECT vonnel_search_collect(id, email, name, ?1, ?2) FROM subscribers WHERE email >= ?3";
            low = boundaries.back().toUtf8();
        } else {
            sql = "SELECT vonnel_search_collect(id, email, name, ?1, ?2) FROM subscribers WHERE email >= ?3 AND "
                  "email < ?4";
            low = boundaries[part - 1].toUtf8();
            high = boundaries[part].toUtf8();
        }
    }
    sqlite3* db = session.handle();
    if (!db)
        throw DatabaseError("search: the session is closed");
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        throw DatabaseError(std::string("search: ") + sqlite3_errmsg(db), rc, sqlite3_errmsg(db));
    const QByteArray needle = text.toUtf8();
    sqlite3_bind_text(stmt, 1, needle.constData(), int(needle.size()), SQLITE_STATIC);
    sqlite3_bind_pointer(stmt, 2, &sink, SEARCH_SINK_TYPE, nullptr);
    if (!low.isNull())
        sqlite3_bind_text(stmt, 3, low.constData(), int(low.size()), SQLITE_STATIC);
    if (!high.isNull())
        sqlite3_bind_text(stmt, 4, high.constData(), int(high.size()), SQLITE_STATIC);
    rc = sqlite3_step(stmt);
    const std::string error = rc == SQLITE_ROW ? std::string() : std::string(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW)
        throw DatabaseError("search: " + error, rc, error);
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

std::vector<qint64> SearchMatches::page(qint64 offset, qint64 limit) const {
    std::vector<qint64> ids;
    offset = std::max<qint64>(offset, 0);
    const qint64 end = limit < 0 ? total() : std::min(total(), offset + limit);
    for (qint64 i = offset; i < end; ++i)
        ids.push_back(i < qint64(by_email.size()) ? by_email[size_t(i)] : by_name[size_t(i) - by_email.size()]);
    return ids;
}

struct SearchWorkers::Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::optional<std::function<void(Session&)>> job;
    bool busy = false;
    bool stop = false;
    QString error;
};

SearchWorkers::SearchWorkers(std::shared_ptr<Engine> engine, int count) : m_engine(std::move(engine)) {
    for (int i = 0; i < count; ++i) {
        m_workers.push_back(std::make_unique<Worker>());
        Worker& w = *m_workers.back();
        w.thread = std::thread([this, &w] { loop(w); });
    }
}

SearchWorkers::~SearchWorkers() {
    finish();
    for (auto& w : m_workers) {
        {
            std::lock_guard lock(w->mutex);
            w->stop = true;
        }
        w->wake.notify_one();
    }
    for (auto& w : m_workers)
        w->thread.join();
}

void SearchWorkers::start(int index, std::function<void(Session&)> job) {
    Worker& w = *m_workers.at(size_t(index));
    {
        std::lock_guard lock(w.mutex);
        w.job = std::move(job);
        w.busy = true;
        w.error.clear();
    }
    w.wake.notify_one();
}

QStringList SearchWorkers::finish() {
    QStringList errors;
    for (auto& w : m_workers) {
        std::unique_lock lock(w->mutex);
        w->done.wait(lock, [&] { return !w->busy; });
        if (!w->error.isEmpty())
            errors << w->error;
        w->error.clear();
    }
    return errors;
}

void SearchWorkers::loop(Worker& w) {
    std::unique_ptr<Session> session; // this thread's own, kept between jobs
    for (;;) {
        std::function<void(Session&)> job;
        {
            std::unique_lock lock(w.mutex);
            w.wake.wait(lock, [&] { return w.job.has_value() || w.stop; });
            if (!w.job)
                break;
            job = std::move(*w.job);
            w.job.reset();
        }
        QString error;
        try {
            if (!session)
                session = std::make_unique<Session>(m_engine);
            job(*session);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            session.reset(); // the next job starts on a fresh connection
        } catch (...) {
            error = QStringLiteral("unknown error");
            session.reset();
        }
        {
            std::lock_guard lock(w.mutex);
            w.error = error;
            w.busy = false;
        }
        w.done.notify_all();
    }
}

SearchMatches find_search_matches(Session& session, const QString& text, const QStringList& boundaries,
                                  SearchWorkers* workers) {
    const bool split = workers && !boundaries.isEmpty() && workers->count() >= boundaries.size() &&
                       !session.inTransaction() && session.engine()->path() != QLatin1String(":memory:");
    const qsizetype parts = split ? boundaries.size() + 1 : 1;
    std::vector<SearchSink> sinks(static_cast<size_t>(parts));
    if (split) {
        // The workers write into sinks: they are done before sinks goes, whatever the first range does.
        struct Finish {
            SearchWorkers* workers;
            ~Finish() {
                if (workers)
                    workers->finish();
            }
        } finish{workers};
        for (qsizetype part = 1; part < parts; ++part)
            workers->start(int(part - 1), [&text, &boundaries, part, &sink = sinks[size_t(part)]](Session& own) {
                collectRange(own, text, boundaries, part, sink);
            });
        collectRange(session, text, boundaries, 0, sinks[0]);
        finish.workers = nullptr;
        if (const QStringList errors = workers->finish(); !errors.isEmpty())
            throw DatabaseError("search: " + errors.front().toStdString());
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

SubscriberSearch::~SubscriberSearch() = default;

SubscriberSearch::Stamp SubscriberSearch::stampOf(Session& session) {
    // data_version moves with every commit of another connection; this session's own changes are counted by
    // total_changes (rolled-back ones too, which only costs a pass).
    Stamp stamp;
    stamp.data_version = session.scalarInt("PRAGMA data_version").value_or(-1);
    stamp.changes = session.handle() ? qint64(sqlite3_total_changes64(session.handle())) : -1;
    return stamp;
}

std::shared_ptr<const SearchMatches> SubscriberSearch::matches(Session& session, const QString& text) {
    if (session.inTransaction()) {
        // Rows not committed yet count, and may still go: seen by this session alone, kept by nobody.
        m_matches.reset();
        return std::make_shared<const SearchMatches>(find_search_matches(session, text, {}, nullptr));
    }
    const Stamp stamp = stampOf(session);
    if (m_matches && stamp == m_matchesStamp && text == m_text)
        return m_matches;
    if (!(stamp == m_boundariesStamp)) {
        m_boundaries = search_split_boundaries(session);
        m_boundariesStamp = stamp;
    }
    if (!m_boundaries.isEmpty() && (!m_workers || m_workers->count() < m_boundaries.size()))
        m_workers = std::make_unique<SearchWorkers>(session.engine(), int(m_boundaries.size()));
    m_matches.reset(); // a large result is not held twice
    auto found = std::make_shared<const SearchMatches>(
        find_search_matches(session, text, m_boundaries, m_boundaries.isEmpty() ? nullptr : m_workers.get()));
    m_text = text;
    m_matchesStamp = stamp;
    m_matches = found;
    return found;
}

} // namespace vonnel
