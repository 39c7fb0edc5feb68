#pragma once

#include "models/database.h"
#include "utils/date_time.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace vonnel {

// An ordered map of named values: to_dict() results and webhook-style event records keep their key order.
using RecordDict = QList<QPair<QString, QVariant>>;

// The value under key, or nullopt when the key is absent (a present null value is an invalid QVariant).
inline std::optional<QVariant> dictValue(const RecordDict& dict, const QString& key) {
    for (const auto& [k, v] : dict)
        if (k == key)
            return v;
    return std::nullopt;
}

// Values as to_dict() gives them: date-times as ISO text, absent values as an invalid QVariant.
inline QVariant toDictValue(const QString& v) {
    return v;
}
inline QVariant toDictValue(const std::optional<QString>& v) {
    return v ? QVariant(*v) : QVariant();
}
inline QVariant toDictValue(qint64 v) {
    return QVariant::fromValue(v);
}
inline QVariant toDictValue(const std::optional<qint64>& v) {
    return v ? QVariant::fromValue(*v) : QVariant();
}
inline QVariant toDictValue(bool v) {
    return v;
}
inline QVariant toDictValue(const std::optional<bool>& v) {
    return v ? QVariant(*v) : QVariant();
}
inline QVariant toDictValue(const DateTime& v) {
    return v.toIsoString();
}
inline QVariant toDictValue(const OptDateTime& v) {
    return v ? QVariant(v->toIsoString()) : QVariant();
}

// Length in characters (code points), as the validators count it.
inline qsizetype charCount(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!(s.at(i).isLowSurrogate() && i > 0 && s.at(i - 1).isHighSurrogate()))
            ++n;
    return n;
}
// The first n characters (code points) of s.
inline QString leftChars(const QString& s, qsizetype n) {
    qsizetype units = 0;
    for (qsizetype count = 0; units < s.size() && count < n; ++count)
        units += (s.at(units).isHighSurrogate() && units + 1 < s.size() && s.at(units + 1).isLowSurrogate()) ? 2 : 1;
    return s.left(units);
}

// A date-time inside string forms: date, blank, time, and a fraction only when it is not zero.
inline QString reprDateTime(const DateTime& v) {
    return v.toIsoString().replace(QLatin1Char('T'), QLatin1Char(' '));
}
inline QString reprDateTime(const OptDateTime& v) {
    return v ? reprDateTime(*v) : QStringLiteral("None");
}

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
    // id, created_at and updated_at as to_dict() ends with them.
    void appendCommonDict(RecordDict& dict) const {
        dict.append({QStringLiteral("id"), toDictValue(id)});
        dict.append({QStringLiteral("created_at"), toDictValue(created_at)});
        dict.append({QStringLiteral("updated_at"), toDictValue(updated_at)});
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
inline QString reprOpt(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : QStringLiteral("None");
}
inline QString reprBool(bool b) {
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace vonnel
