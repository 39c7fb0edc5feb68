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

} // namespace vonnel
