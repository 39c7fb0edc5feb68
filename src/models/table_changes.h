#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace vonnel {

// Counts, per database file and table, the commits of this process's connections that changed the table, so that a
// reader can tell whether a table it keeps a copy of has changed without taking every commit to any table for one
// (PRAGMA data_version moves with them all). Only one copy of the program opens a file, so every writer should be one
// of these connections; a commit of any other is told apart (foreign_commit_count), so that a copy is read again.
//
// A table's count moves once the commit has completed (the write-ahead log's hook runs after it): a reader that
// takes the count before it reads the table never keeps a copy older than the count it holds.

// Notes which tables each transaction of db changes and counts them at its commit. path names the file (an
// in-memory database is counted for db alone). Replaces the connection's automatic checkpoint with one of the same
// size (PRAGMA wal_autocheckpoint keeps working), its authorizer and its commit, rollback and pre-update hooks.
// authorize, when given, is asked about every other action as SQLite's authorizer would be (the connection has
// one authorizer, this watch's).
using Authorizer = std::function<int(int action, const char* arg1, const char* arg2, const char* database)>;
void watch_table_changes(sqlite3* db, const QString& path, Authorizer authorize = {});

// The commits that changed table on the file db reads, as db's watch counts them; nullopt when they are not counted
// on this file: db is not watched, or the file is not in the write-ahead log (a commit there has no hook after it).
std::optional<std::int64_t> table_change_count(sqlite3* db, const char* table);

// Calls notify right after each counted commit that changed table on the file db reads, on the committing thread,
// for as long as the handle returned is held. notify must be quick and use no connection. Null when db is not watched.
std::shared_ptr<void> on_table_change(sqlite3* db, const char* table, std::function<void()> notify);

// While the handle returned is held, the rowids each counted commit inserted, updated (before and after) or deleted
// in table are kept, for table_rows_changed: a copy of the table can then be brought up to date with those rows
// alone. Null when db is not watched.
std::shared_ptr<void> follow_table_rows(sqlite3* db, const char* table);

// The rowids the commits after since, up to until (counts of table_change_count), changed in table, repeats and
// rows changed back included; nullopt when they are not all known: a commit changed too many rows to keep, the
// rows were not followed then, or the oldest were let go.
std::optional<std::vector<std::int64_t>> table_rows_changed(sqlite3* db, const char* table, std::int64_t since,
                                                           std::int64_t until);

// How many times a commit on the file db reads was seen that none of this process's watched connections made (another
// program, or a connection opened without the watch); it moves, at the latest, when it is asked next. nullopt when
// db is not watched or its file is not in the write-ahead log. Checked by a connection of its own, kept while
// someone follows the rows of a table of the file.
std::optional<std::int64_t> foreign_commit_count(sqlite3* db);

// One number that moves whenever a commit changed one of tables on the file db reads, this process's or another's
// (their table_change_count and foreign_commit_count summed); nullopt when they are not counted. Taken before a read,
// it lets a copy made by that read be kept while the number stays.
std::optional<std::int64_t> tables_changed_stamp(sqlite3* db, std::initializer_list<const char*> tables);

} // namespace vonnel
