#pragma once

#include "utils/date_time.h"

#include <QString>
#include <optional>

namespace vonnel {

// How the numbers of a date written as "27/04/2021", "04.27.2021" or "2021-04-27" are ordered.
enum class DateOrder { UNKNOWN, YEAR_FIRST, DAY_FIRST, MONTH_FIRST };
QString toString(DateOrder order);

// Reads the dates of an import file. A file writes every date of a column one way; which way is proven by a value
// only one order can read (a day over 12), and is asked of the user where no value proves it.
class ImportDateReading {
public:
    // What a column's cells say about their order.
    struct Evidence {
        int ambiguous = 0;  // day and month both 12 or less ("04/05/2021")
        int day_first = 0;  // only day first reads it ("27/04/2021")
        int month_first = 0; // only month first reads it ("04/27/2021")
        int unread = 0;      // filled cells no order reads
        QString day_first_example;
        QString month_first_example;
    };
    static void note(Evidence& evidence, const QString& cell);
    // The order the values prove; UNKNOWN where they prove none (or contradict each other) and the order matters.
    static DateOrder proven(const Evidence& evidence);
    // Whether the user must say which order the column uses.
    static bool needs_choice(const Evidence& evidence);

    // The cell as a UTC time: the stored and ISO forms, or day, month and year in the order given, separated by
    // "/", "." or "-", with an optional time. A two-part order the cell does not fit reads nothing.
    static std::optional<DateTime> parse(const QString& cell, DateOrder order);
};

} // namespace vonnel
