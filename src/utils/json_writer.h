#pragma once

#include "utils/ordered_json.h"

#include <QJsonValue>
#include <QString>

namespace vonnel {

// Writes JSON the way Python's json.dumps does by default: ", " between items, ": " after names,
// everything outside printable ASCII escaped (\uXXXX, lower-case hex, surrogate pairs beyond the BMP),
// floats in their shortest round-trip form with ".0" on whole numbers.
class JsonWriter {
public:
    static QString dumps(const OrderedJson& value);
    // QJsonObject members come out sorted by name, as QJsonObject keeps them.
    static QString dumps(const QJsonValue& value);
    // A JSON string literal, quotes included. DEL (0x7f) stays as it is unless escape_del asks for \u007f.
    static QString quote(const QString& text, bool escape_del = false);
    // Python's repr() of a float ("1.0", "0.1", "1e+16", "NaN", "Infinity").
    static QString formatDouble(double value);

private:
    static void write(QString& out, const OrderedJson& value);
};

} // namespace vonnel
