#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <functional>

// What the upgrade of an older file adds (columns, indexes, derived tables), for the file check to tell whether a
// start would write. create_all_tables() (models/database.h) carries the upgrade out.

namespace vonnel {

// Whether the column is one added after the first release: an older file of ours may lack it.
bool is_later_column(const QString& table, const QString& column);

// The column names a CREATE TABLE statement of ours declares: each "\t<name> <type>" line; constraint lines
// (PRIMARY KEY, FOREIGN KEY, UNIQUE) name none.
QStringList declared_columns(const QString& createSql);

// Whether making the schema ready would write to a file with these tables, their columns (columnsOf) and index
// and trigger names: a missing table, a later column, a later index or a derived table or its trigger.
bool schema_upgrade_needed(const QStringList& tables, const std::function<QStringList(const char* table)>& columnsOf,
                           const QStringList& names);

// How far the upgrade under way has come, in steps (a table, a column, the later indexes, a derived table), for a
// window on another thread to show; both 0 while none runs.
// share: of the whole upgrade's work, 0 to 1, each step weighed by the rows it goes through and followed within
// the step by the work SQLite has done; seconds_left: the time left at the pace so far, once there is a pace.
struct UpgradeProgress {
    int done = 0;
    int total = 0;
    double share = 0;
    std::optional<double> seconds_left;
};
UpgradeProgress upgrade_progress();
// "Step 2 of 4 · 37 % done · about 3 min left", for the notice's bar.
QString upgrade_progress_text(const UpgradeProgress& p);

} // namespace vonnel
