#pragma once

#include <QString>
#include <QVariant>

namespace vonnel {

// JSON text in the standard encoder's spacing (", " and ": "), non-ASCII as \uXXXX escapes.
// Accepts null, bool, whole and real numbers, text, lists, QVariantMap/QVariantHash and RecordDict;
// throws InvalidArgument("Object of type X is not JSON serializable") for anything else.
QString json_dumps(const QVariant& value);

// Decodes any JSON document (scalars included) into QVariant (null as an invalid QVariant, whole numbers as
// qint64); throws InvalidArgument with the decoder's error text.
QVariant json_loads(const QString& text);

// A Python-style repr of a decoded value: 'text', 1, 1.5, True, None, [1, 2], {'a': 1}.
QString repr_value(const QVariant& value);

// Whole numbers of any width (bool is not one).
bool is_whole_number(const QVariant& value);
// Whole or real numbers (bool is not one).
bool is_number(const QVariant& value);

} // namespace vonnel
