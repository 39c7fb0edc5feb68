#pragma once

#include "models/database.h"
#include "utils/date_time.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace vonnel {

// The three common columns every table ends with: id, created_at, updated_at.
// A record made by its constructor has none of them until it is inserted.
struct RecordBase {
    std::optional<qint64> id;
    OptDateTime created_at;
    OptDateTime updated_at;

    // "<{class name}(id={id})>"; record types define their own str().
    static QString defaultStr(const char* className, const std::optional<qint64>& id) {
        return QStringLiteral("<%1(id=%2)>")
            .arg(QLatin1String(className), id ? QString::number(*id) : QStringLiteral("None"));
    }
    // Reads the common columns that follow the record's own columns in a row.
    void readCommon(const Query& q, int firstCol) {
        id = q.toOptInt(firstCol);
        created_at = q.toDateTime(firstCol + 1);
        updated_at = q.toDateTime(firstCol + 2);
    }
};

// ['a', 'b'] as validators print enumeration values.
inline QString formatValueList(const QStringList& values) {
    QStringList quoted;
    for (const QString& v : values)
        quoted << QLatin1Char('\'') + v + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Python-style repr of an optional value inside string forms ("None" when absent).
inline QString reprOpt(const std::optional<QString>& v) {
    return v ? QLatin1Char('\'') + *v + QLatin1Char('\'') : QStringLiteral("None");
}
inline QString reprOpt(const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("None"); }
inline QString reprBool(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

} // namespace vonnel
