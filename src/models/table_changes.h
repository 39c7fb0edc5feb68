#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;

namespace vonnel {

// Counts, per database file and table, the commits of this process's connections that changed the table, so that a
// reader can tell whether a table it keeps a copy of has changed without taking every commit to any table for one
// (PRAGMA data_version moves with them all). Only one copy of the program opens a file, so every writer is one of
// these connections.
//
// A table's count moves once the commit has completed (the write-ahead log's hook runs after it): a reader that
// takes the count before it reads the table never keeps a copy older than the count it holds.

// Notes which tables each transaction of db changes and counts them at its commit. path names the file (an
// in-memory database is counted for db alone). Replaces the connection's automatic checkpoint with one of the same
// size (PRAGMA wal_autocheckpoint keeps working) and its authorizer.
void watch_table_changes(sqlite3* db, const QString& path);

// The commits that changed table on the file db reads, as db's watch counts them; nullopt when they are not counted
// on this file: db is not watched, or the file is not in the write-ahead log (a commit there has no hook after it).
std::optional<std::int64_t> table_change_count(sqlite3* db, const char* table);

// Calls notify right after each counted commit that changed table on the file db reads, on the committing thread,
// for as long as the handle returned is held. notify must be quick and use no connection. Null when db is not watched.
std::shared_ptr<void> on_table_change(sqlite3* db, const char* table, std::function<void()> notify);

} // namespace vonnel
