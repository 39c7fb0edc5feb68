#pragma once

#include "models/database.h"
#include "repositories/search_matches.h"
#include "repositories/search_text.h"
#include "repositories/search_workers.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vonnel {

// One pass over the subscribers for text, with the same matches as the search functions of text_match.h give.
// With workers and address boundaries the pass is split at the boundaries: the first range on session, range i on
// worker i - 1, at once; without them, inside a write transaction (other connections would not see its rows) or
// on an in-memory database it is one scan on session. Throws DatabaseError.
SearchMatches find_search_matches(Session& session, const QString& text, const QStringList& boundaries,
                                  SearchWorkers* workers);

// Where a search splits the subscribers table on this machine: address quantiles, one part per core (up to
// eight); none below a few hundred thousand rows (judged by the highest id), where one scan is quick enough.
QStringList search_split_boundaries(Session& session);

// The subscriber page's search of one session: a copy of the searched text, read in one pass (split over the
// workers, kept for the session's life, on a large table) and kept while the table is as it was, so that a keystroke
// scans memory, not the table; and the matches of the last search text, so that paging costs the page alone.
// A commit that changes the subscribers (of this session or another of this process) brings the copy up to date
// with the rows it changed alone; a change those rows do not tell (too many rows, another program's commit, a new
// schema) has the copy read again. On a large table, or once read ahead, that is done at once on a thread of the
// search's own, so that a keystroke a moment later finds it ready; one that comes meanwhile waits for it. Used on the
// session's thread only.
class SubscriberSearch {
public:
    SubscriberSearch() = default;
    ~SubscriberSearch();
    SubscriberSearch(const SubscriberSearch&) = delete;
    SubscriberSearch& operator=(const SubscriberSearch&) = delete;

    std::shared_ptr<const SearchMatches> matches(Session& session, const QString& text);
    // Has the copy read now off this thread (on a file in the write-ahead log), so that the first keystroke finds
    // it read, or waits for what is left of the read only.
    void read_ahead(Session& session);

private:
    struct Stamp {
        qint64 subscriber_commits = -1;
        qint64 foreign_commits = -1;
        qint64 schema_version = -1;
        qint64 data_version = -1;
        qint64 changes = -1;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stampOf(Session& session);

    // A row changed since the copy was read: its values now, or none when it is gone.
    struct ChangedRow {
        bool gone = false;
        bool no_name = false;
        QByteArray email;
        QByteArray name;
    };

    void follow(Session& session);
    void catchUp(Session& session, const Stamp& stamp);
    bool applyChangedRows(Session& session, std::vector<std::int64_t> rows);
    void readText(Session& session);
    struct Refresh;
    void startRefresh(const std::shared_ptr<Engine>& engine, Session& session);
    void refreshLoop(std::shared_ptr<Engine> engine);
    void refreshText(Session& session);
    void waitForRefresh();

    std::unique_ptr<SearchWorkers> m_workers;
    Stamp m_textStamp;
    std::vector<SearchText> m_text_parts;
    // The rows changed since the parts were read: their ids (marked), and those still there in a part of their own.
    std::vector<std::uint64_t> m_changed_ids;
    std::map<qint64, ChangedRow> m_changed;
    SearchText m_changed_text;
    Stamp m_matchesStamp;
    QString m_text;
    std::shared_ptr<const SearchMatches> m_matches;
    std::mutex m_copyMutex; // the copy and the workers, between the session's thread and the refresh
    std::shared_ptr<void> m_follow;
    std::shared_ptr<Refresh> m_refresh;
    std::shared_ptr<void> m_listener;
    std::thread m_refreshThread;
};

} // namespace vonnel
