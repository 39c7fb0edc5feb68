#include "models/table_changes.h"

#include <sqlite3.h>

#include <cstring>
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

struct FileCounts {
    std::mutex mutex;
    std::map<std::string, std::int64_t, std::less<>> commits;
    std::vector<std::pair<std::string, std::weak_ptr<std::function<void()>>>> listeners;
};

struct Watch {
    sqlite3* db = nullptr;
    std::shared_ptr<FileCounts> file;
    std::set<std::string> touched; // tables changed by the open transaction
    int checkpointPages = DEFAULT_CHECKPOINT_PAGES;
};

std::mutex g_mutex;
std::unordered_map<std::string, std::weak_ptr<FileCounts>> g_files;
std::unordered_map<sqlite3*, Watch*> g_watches;

void noteChange(void* arg, int, const char* dbName, const char* table, sqlite3_int64) {
    if (dbName && std::strcmp(dbName, "main") == 0)
        static_cast<Watch*>(arg)->touched.emplace(table);
}

void dropNotes(void* arg) {
    static_cast<Watch*>(arg)->touched.clear();
}

int committed(void* arg, sqlite3* db, const char* dbName, int pages) {
    auto* watch = static_cast<Watch*>(arg);
    std::vector<std::shared_ptr<std::function<void()>>> notify;
    if (!watch->touched.empty()) {
        std::lock_guard lock(watch->file->mutex);
        for (const std::string& table : watch->touched)
            ++watch->file->commits[table];
        auto& listeners = watch->file->listeners;
        std::erase_if(listeners, [](const auto& l) { return l.second.expired(); });
        for (const auto& [table, listener] : listeners)
            if (watch->touched.count(table))
                if (auto fn = listener.lock())
                    notify.push_back(std::move(fn));
    }
    watch->touched.clear();
    for (const auto& fn : notify)
        (*fn)();
    if (watch->checkpointPages > 0 && pages >= watch->checkpointPages)
        sqlite3_wal_checkpoint_v2(db, dbName, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

int authorize(void* arg, int action, const char* a, const char* b, const char*, const char*) {
    // Setting wal_autocheckpoint would replace the commit hook: the size is kept here instead.
    if (action == SQLITE_PRAGMA && a && b && sqlite3_stricmp(a, "wal_autocheckpoint") == 0) {
        static_cast<Watch*>(arg)->checkpointPages = std::atoi(b);
        return SQLITE_IGNORE;
    }
    return SQLITE_OK;
}

// Called when the connection closes (the destructor of a function registered for it).
void unwatch(void* arg) {
    auto* watch = static_cast<Watch*>(arg);
    {
        std::lock_guard lock(g_mutex);
        if (const auto it = g_watches.find(watch->db); it != g_watches.end() && it->second == watch)
            g_watches.erase(it);
    }
    delete watch;
}

void noFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_null(ctx);
}

} // namespace

void watch_table_changes(sqlite3* db, const QString& path) {
    auto watch = std::make_unique<Watch>();
    {
        std::lock_guard lock(g_mutex);
        if (path == QLatin1String(":memory:") || path.isEmpty()) {
            watch->file = std::make_shared<FileCounts>();
        } else {
            std::weak_ptr<FileCounts>& slot = g_files[path.toStdString()];
            watch->file = slot.lock();
            if (!watch->file) {
                watch->file = std::make_shared<FileCounts>();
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
    sqlite3_rollback_hook(db, dropNotes, w);
    sqlite3_wal_hook(db, committed, w);
    sqlite3_set_authorizer(db, authorize, w);
}

std::optional<std::int64_t> table_change_count(sqlite3* db, const char* table) {
    std::shared_ptr<FileCounts> file;
    {
        std::lock_guard lock(g_mutex);
        const auto it = g_watches.find(db);
        if (it == g_watches.end())
            return std::nullopt;
        file = it->second->file;
    }
    sqlite3_stmt* stmt = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        wal = mode && sqlite3_stricmp(mode, "wal") == 0;
    }
    sqlite3_finalize(stmt);
    if (!wal)
        return std::nullopt;
    std::lock_guard lock(file->mutex);
    const auto it = file->commits.find(table);
    return it == file->commits.end() ? 0 : it->second;
}

std::shared_ptr<void> on_table_change(sqlite3* db, const char* table, std::function<void()> notify) {
    std::shared_ptr<FileCounts> file;
    {
        std::lock_guard lock(g_mutex);
        const auto it = g_watches.find(db);
        if (it == g_watches.end())
            return nullptr;
        file = it->second->file;
    }
    auto listener = std::make_shared<std::function<void()>>(std::move(notify));
    std::lock_guard lock(file->mutex);
    file->listeners.emplace_back(table, listener);
    return listener;
}

} // namespace vonnel
