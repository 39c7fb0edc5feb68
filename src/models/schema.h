#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace vonnel {

// Exact DDL of one table: CREATE TABLE plus its CREATE INDEX statements, in creation order.
struct TableSchema {
    QString name;
    QString createSql;
    QStringList indexSql;
};

// The thirteen tables, in creation order (parents before children).
const std::vector<TableSchema>& all_tables();

// A table of our own that is worked out from the others and kept by triggers on them (not one of the thirteen).
struct DerivedTable {
    QString name;
    QStringList triggers;
    // Drops what is left of it, makes the table and its triggers, and fills it from the rows there are.
    QString buildSql;
};

// The derived tables, made after every table and later column.
const std::vector<DerivedTable>& derived_tables();

} // namespace vonnel
