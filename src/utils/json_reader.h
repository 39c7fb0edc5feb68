#pragma once

#include "utils/ordered_json.h"

#include <QString>
#include <optional>

namespace vonnel {

// The one JSON decoder: strict JSON (optionally NaN, Infinity and -Infinity) into an OrderedJson whose
// objects keep the text's member order; a repeated name keeps its first place and takes the last value.
// Whole-number literals that fit in 64 bits stay integers ("3" and "3.0" differ). Errors are worded
// as Python's json module words them, with the position in UTF-16 code units.
class JsonReader {
public:
    struct Options {
        bool allow_non_finite = false;
        int max_depth = 0; // nesting levels below the top value; 0: no bound
        // The four \uXXXX digits read as QString::toUShort reads hex (surrounding spaces, a sign or 0x pass).
        bool lenient_unicode_escapes = false;
        // A negative literal too small for a double gives -0.0 (otherwise 0.0).
        bool signed_underflow = true;
    };
    struct Error {
        QString message;
        qsizetype position = 0;
    };

    // Nothing (and *error filled, when given) when the text is not one JSON document.
    static std::optional<OrderedJson> read(const QString& text, const Options& options, Error* error = nullptr);
};

} // namespace vonnel
