#include "models/table_changes.h"

// The rows a commit changes are told by the pre-update hook (the archive we link is built with it): unlike the update
// hook it also tells the rows a REPLACE pushes out and the old id of a row whose id changes, and while it is set no
// DELETE empties a table without a call per row.
#define SQLITE_ENABLE_PREUPDATE_HOOK
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vonnel {

namespace {

// SQLite's own automatic checkpoint size, in pages.
constexpr int DEFAULT_CHECKPOINT_PAGES = 1000;
// A transaction that changes more rows of a table than this has them all read again by whoever keeps a copy.
constexpr size_t MAX_ROWS_PER_COMMIT = 50000;
// The rows kept for the followers of a table, across its commits; older ones are let go.
constexpr size_t MAX_ROWS_KEPT = 200000;

// The rows each commit changed in a followed table.
struct RowLog {
    struct Entry {
        std::int64_t commit = 0;
        bool unknown = false;
        std::vector<std::int64_t> rows;
    };
    int followers = 0;
    std::int64_t from = 0; // every commit after this one is in entries
    std::deque<Entry> entries;
    size_t rows = 0;
};

struct FileCounts {
    std::mutex mutex;
    std::string path;
    std::map<std::string, std::int64_t, std::less<>> commits;
    std::map<std::string, RowLog, std::less<>> rowLogs;
    std::vector<std::pair<std::string, std::weak_ptr<std::function<void()>>>> listeners;
    // A connection of its own that tells, by PRAGMA data_version, that the file has changed since it last looked;
    // open while a table of the file is followed.
    sqlite3* observer = nullptr;
    sqlite3_stmt* dataVersion = nullptr;
    std::int64_t lastDataVersion = -1;
    std::int64_t foreignCommits = 0;
    int ownInFlight = 0; // watched connections between their commit and its hook

    ~FileCounts() { closeObserver(); }
    void closeObserver() {
        sqlite3_finalize(dataVersion);
        sqlite3_close(observer);
        dataVersion = nullptr;
        observer = nullptr;
        lastDataVersion = -1;
    }
    // Whether the file changed since the last look (under mutex).
    bool look() {
        if (!dataVersion)
            return false;
        std::int64_t version = lastDataVersion;
        if (sqlite3_step(dataVersion) == SQLITE_ROW)
            version = sqlite3_column_int64(dataVersion, 0);
        sqlite3_reset(dataVersion); // no read transaction left open
        const bool changed = lastDataVersion >= 0 && version != lastDataVersion;
        lastDataVersion = version;
        return changed;
    }
    // A change seen when no commit of ours is under way is somebody else's. (One that lands in the moment between a
    // commit of ours and its hook is taken for ours: another program writing at all is a fault of its own.)
    void lookForForeign() {
        if (look() && ownInFlight == 0)
            ++foreignCommits;
    }
};

// The rows of one table changed by the open transaction.
struct PendingRows {
    std::string table;
    bool overflow = false;
    std::vector<std::int64_t> rows;
};

struct Watch {
    sqlite3* db = nullptr;
    std::shared_ptr<FileCounts> file;
    std::set<std::string> touched; // tables changed by the open transaction
    std::vector<PendingRows> pending;
    bool inFlight = false;
    int checkpointPages = DEFAULT_CHECKPOINT_PAGES;
    Authorizer next;

    void endFlight() {
        if (!inFlight)
            return;
        inFlight = false;
        std::lock_guard lock(file->mutex);
        --file->ownInFlight;
    }
};

std::mutex g_mutex;
std::unordered_map<std::string, std::weak_ptr<FileCounts>> g_files;
std::unordered_map<sqlite3*, Watch*> g_watches;

void noteChange(void* arg, int, const char* dbName, const char* table, sqlite3_int64) {
    if (dbName && std::strcmp(dbName, "main") == 0)
        static_cast<Watch*>(arg)->touched.emplace(table);
}

void noteRow(void* arg, sqlite3*, int op, const char* dbName, const char* table, sqlite3_int64 before,
             sqlite3_int64 after) {
    if (!dbName || std::strcmp(dbName, "main") != 0)
        return;
    auto* watch = static_cast<Watch*>(arg);
    auto it = std::find_if(watch->pending.begin(), watch->pending.end(),
                           [table](const PendingRows& p) { return p.table == table; });
    if (it == watch->pending.end()) {
        watch->pending.push_back({table, false, {}});
        it = watch->pending.end() - 1;
    }
    if (it->overflow)
        return;
    if (op != SQLITE_INSERT)
        it->rows.push_back(before);
    if (op != SQLITE_DELETE && (op == SQLITE_INSERT || after != before))
        it->rows.push_back(after);
    if (it->rows.size() > MAX_ROWS_PER_COMMIT) {
        it->overflow = true;
        it->rows = {};
    }
}

void dropNotes(void* arg) {
    auto* watch = static_cast<Watch*>(arg);
    watch->touched.clear();
    watch->pending.clear();
    watch->endFlight();
}

// Before the commit, with the write lock held: a change of the file since the last look is no commit of ours, unless
// one of ours has committed and not yet reached its hook.
int beforeCommit(void* arg) {
    auto* watch = static_cast<Watch*>(arg);
    if (watch->touched.empty() || watch->inFlight)
        return 0;
    std::lock_guard lock(watch->file->mutex);
    if (!watch->file->observer)
        return 0;
    watch->file->lookForForeign();
    watch->inFlight = true;
    ++watch->file->ownInFlight;
    return 0;
}

int committed(void* arg, sqlite3* db, const char* dbName, int pages) {
    auto* watch = static_cast<Watch*>(arg);
    std::vector<std::shared_ptr<std::function<void()>>> notify;
    if (!watch->touched.empty()) {
        std::lock_guard lock(watch->file->mutex);
        FileCounts& file = *watch->file;
        for (const std::string& table : watch->touched) {
            const std::int64_t commit = ++file.commits[table];
            const auto log = file.rowLogs.find(table);
            if (log == file.rowLogs.end() || log->second.followers == 0)
                continue;
            RowLog::Entry entry;
            entry.commit = commit;
            const auto rows = std::find_if(watch->pending.begin(), watch->pending.end(),
                                           [&table](const PendingRows& p) { return p.table == table; });
            entry.unknown = rows == watch->pending.end() || rows->overflow;
            if (!entry.unknown)
                entry.rows = std::move(rows->rows);
            RowLog& kept = log->second;
            kept.rows += entry.rows.size();
            kept.entries.push_back(std::move(entry));
            while (kept.rows > MAX_ROWS_KEPT && !kept.entries.empty()) {
                kept.rows -= kept.entries.front().rows.size();
                kept.from = kept.entries.front().commit;
                kept.entries.pop_front();
            }
        }
        // The change seen now is this commit (and those of ours under way).
        if (watch->inFlight) {
            file.look();
            watch->inFlight = false;
            --file.ownInFlight;
        }
        auto& listeners = watch->file->listeners;
        std::erase_if(listeners, [](const auto& l) { return l.second.expired(); });
        for (const auto& [table, listener] : listeners)
            if (watch->touched.count(table))
                if (auto fn = listener.lock())
                    notify.push_back(std::move(fn));
    }
    watch->touched.clear();
    watch->pending.clear();
    watch->endFlight();
    for (const auto& fn : notify)
        (*fn)();
    if (watch->checkpointPages > 0 && pages >= watch->checkpointPages)
        sqlite3_wal_checkpoint_v2(db, dbName, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

int authorize(void* arg, int action, const char* a, const char* b, const char* database, const char*) {
    auto* watch = static_cast<Watch*>(arg);
    // Setting wal_autocheckpoint would replace the commit hook: the size is kept here instead.
    if (action == SQLITE_PRAGMA && a && b && sqlite3_stricmp(a, "wal_autocheckpoint") == 0) {
        watch->checkpointPages = std::atoi(b);
        return SQLITE_IGNORE;
    }
    return watch->next ? watch->next(action, a, b, database) : SQLITE_OK;
}

// Called when the connection closes (the destructor of a function registered for it).
void unwatch(void* arg) {
    auto* watch = static_cast<Watch*>(arg);
    {
        std::lock_guard lock(g_mutex);
        if (const auto it = g_watches.find(watch->db); it != g_watches.end() && it->second == watch)
            g_watches.erase(it);
    }
    watch->endFlight();
    delete watch;
}

void noFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_null(ctx);
}

} // namespace

void watch_table_changes(sqlite3* db, const QString& path, Authorizer next) {
    auto watch = std::make_unique<Watch>();
    watch->next = std::move(next);
    {
        std::lock_guard lock(g_mutex);
        if (path == QLatin1String(":memory:") || path.isEmpty()) {
            watch->file = std::make_shared<FileCounts>();
        } else {
            std::weak_ptr<FileCounts>& slot = g_files[path.toStdString()];
            watch->file = slot.lock();
            if (!watch->file) {
                watch->file = std::make_shared<FileCounts>();
                watch->file->path = path.toStdString();
                slot = watch->file;
            }
        }
    }
    watch->db = db;
    // The watch lives as long as the connection: SQLite destroys the function's data when it closes (or at once,
    // when it refuses the function).
    Watch* w = watch.release();
    if (sqlite3_create_function_v2(db, "vonnel_table_watch", 0, SQLITE_UTF8, w, noFunction, nullptr, nullptr,
                                   unwatch) != SQLITE_OK)
        return;
    {
        std::lock_guard lock(g_mutex);
        g_watches[db] = w;
    }
    sqlite3_update_hook(db, noteChange, w);
    sqlite3_preupdate_hook(db, noteRow, w);
    sqlite3_commit_hook(db, beforeCommit, w);
    sqlite3_rollback_hook(db, dropNotes, w);
    sqlite3_wal_hook(db, committed, w);
    sqlite3_set_authorizer(db, authorize, w);
}

namespace {

std::shared_ptr<FileCounts> fileOf(sqlite3* db) {
    std::lock_guard lock(g_mutex);
    const auto it = g_watches.find(db);
    return it == g_watches.end() ? nullptr : it->second->file;
}

bool inWriteAheadLog(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        wal = mode && sqlite3_stricmp(mode, "wal") == 0;
    }
    sqlite3_finalize(stmt);
    return wal;
}

} // namespace

std::optional<std::int64_t> table_change_count(sqlite3* db, const char* table) {
    const std::shared_ptr<FileCounts> file = fileOf(db);
    if (!file || !inWriteAheadLog(db))
        return std::nullopt;
    std::lock_guard lock(file->mutex);
    const auto it = file->commits.find(table);
    return it == file->commits.end() ? 0 : it->second;
}

std::shared_ptr<void> on_table_change(sqlite3* db, const char* table, std::function<void()> notify) {
    const std::shared_ptr<FileCounts> file = fileOf(db);
    if (!file)
        return nullptr;
    auto listener = std::make_shared<std::function<void()>>(std::move(notify));
    std::lock_guard lock(file->mutex);
    file->listeners.emplace_back(table, listener);
    return listener;
}

} // namespace vonnel

namespace vonnel {

std::shared_ptr<void> follow_table_rows(sqlite3* db, const char* table) {
    const std::shared_ptr<FileCounts> file = fileOf(db);
    if (!file)
        return nullptr;
    std::lock_guard lock(file->mutex);
    RowLog& log = file->rowLogs[table];
    if (log.followers++ == 0) {
        const auto count = file->commits.find(table);
        log.from = count == file->commits.end() ? 0 : count->second;
    }
    if (!file->observer && !file->path.empty()) {
        sqlite3* observer = nullptr;
        if (sqlite3_open_v2(file->path.c_str(), &observer, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
                SQLITE_OK &&
            sqlite3_prepare_v2(observer, "PRAGMA data_version", -1, &file->dataVersion, nullptr) == SQLITE_OK) {
            // A look can meet a reader updating its mark in the log's index: it waits a moment rather than miss it.
            sqlite3_busy_timeout(observer, 1000);
            file->observer = observer;
            file->look(); // the file as it is now is nobody's news
        } else {
            sqlite3_close(observer);
        }
    }
    // Holds the file's counts, and with them the log, for as long as it is held.
    struct Follow {
        std::shared_ptr<FileCounts> file;
        std::string table;
        Follow(std::shared_ptr<FileCounts> f, std::string t) : file(std::move(f)), table(std::move(t)) {}
        Follow(const Follow&) = delete;
        Follow& operator=(const Follow&) = delete;
        ~Follow() {
            std::lock_guard lock(file->mutex);
            RowLog& log = file->rowLogs[table];
            if (--log.followers > 0)
                return;
            log.entries.clear();
            log.rows = 0;
            if (std::none_of(file->rowLogs.begin(), file->rowLogs.end(),
                             [](const auto& l) { return l.second.followers > 0; }))
                file->closeObserver();
        }
    };
    return std::make_shared<Follow>(file, std::string(table));
}

std::optional<std::vector<std::int64_t>> table_rows_changed(sqlite3* db, const char* table, std::int64_t since,
                                                           std::int64_t until) {
    const std::shared_ptr<FileCounts> file = fileOf(db);
    if (!file)
        return std::nullopt;
    std::lock_guard lock(file->mutex);
    const auto log = file->rowLogs.find(table);
    if (log == file->rowLogs.end() || log->second.followers == 0 || since < log->second.from)
        return std::nullopt;
    std::vector<std::int64_t> rows;
    std::int64_t seen = since;
    for (const RowLog::Entry& entry : log->second.entries) {
        if (entry.commit <= since || entry.commit > until)
            continue;
        if (entry.unknown)
            return std::nullopt;
        rows.insert(rows.end(), entry.rows.begin(), entry.rows.end());
        seen = std::max(seen, entry.commit);
    }
    if (seen != until)
        return std::nullopt; // not every commit asked for is in the log
    return rows;
}

std::optional<std::int64_t> foreign_commit_count(sqlite3* db) {
    const std::shared_ptr<FileCounts> file = fileOf(db);
    if (!file || !inWriteAheadLog(db))
        return std::nullopt;
    std::lock_guard lock(file->mutex);
    if (!file->observer)
        return std::nullopt;
    file->lookForForeign();
    return file->foreignCommits;
}

std::optional<std::int64_t> tables_changed_stamp(sqlite3* db, std::initializer_list<const char*> tables) {
    std::int64_t sum = 0;
    for (const char* table : tables) {
        const std::optional<std::int64_t> n = table_change_count(db, table);
        if (!n)
            return std::nullopt;
        sum += *n;
    }
    if (const std::optional<std::int64_t> foreign = foreign_commit_count(db))
        sum += *foreign;
    return sum;
}

} // namespace vonnel
