#include "services/import_date_reading.h"

#include <QRegularExpression>
#include <chrono>

namespace vonnel {

namespace {

struct Parts {
    int first = 0, second = 0, third = 0;
    int hour = 0, minute = 0, second_of_minute = 0;
    bool yearFirst = false;
};

std::optional<Parts> split(const QString& cell) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,4})([/.\\-])(\\d{1,2})\\2(\\d{1,4})(?:[ T,]+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?\\s*$"));
    const QRegularExpressionMatch m = re.match(cell);
    if (!m.hasMatch())
        return std::nullopt;
    Parts p;
    p.first = m.captured(1).toInt();
    p.second = m.captured(3).toInt();
    p.third = m.captured(4).toInt();
    p.hour = m.captured(5).toInt();
    p.minute = m.captured(6).toInt();
    p.second_of_minute = m.captured(7).toInt();
    p.yearFirst = m.captured(1).size() == 4;
    // A year is written with four digits at one end.
    if (p.yearFirst == (m.captured(4).size() == 4))
        return std::nullopt;
    return p;
}

// Every form read (the stored one, ISO, the split one) starts with a digit after any white space: a cell that does
// not is no date, and the patterns need not be tried on it (an address or name column's every cell).
bool startsWithDigit(const QString& cell) {
    for (const QChar c : cell)
        if (!c.isSpace())
            return c.isDigit();
    return false;
}

bool validDay(int year, int month, int day) {
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                          std::chrono::day(unsigned(day))};
    return month >= 1 && month <= 12 && ymd.ok();
}

} // namespace

QString toString(DateOrder order) {
    switch (order) {
    case DateOrder::YEAR_FIRST:
        return QStringLiteral("year first");
    case DateOrder::DAY_FIRST:
        return QStringLiteral("day first");
    case DateOrder::MONTH_FIRST:
        return QStringLiteral("month first");
    case DateOrder::UNKNOWN:
        break;
    }
    return QStringLiteral("not known");
}

void ImportDateReading::note(Evidence& evidence, const QString& cell) {
    if (cell.trimmed().isEmpty())
        return;
    if (!startsWithDigit(cell)) {
        ++evidence.unread;
        return;
    }
    if (DateTime::parse(cell))
        return;
    const std::optional<Parts> p = split(cell);
    if (!p || p->yearFirst) {
        if (!p || !validDay(p->first, p->second, p->third))
            ++evidence.unread;
        return;
    }
    const bool dayFirst = validDay(p->third, p->second, p->first);
    const bool monthFirst = validDay(p->third, p->first, p->second);
    if (dayFirst && monthFirst) {
        ++evidence.ambiguous;
    } else if (dayFirst) {
        if (evidence.day_first++ == 0)
            evidence.day_first_example = cell.trimmed();
    } else if (monthFirst) {
        if (evidence.month_first++ == 0)
            evidence.month_first_example = cell.trimmed();
    } else {
        ++evidence.unread;
    }
}

DateOrder ImportDateReading::proven(const Evidence& evidence) {
    if (evidence.day_first > 0 && evidence.month_first == 0)
        return DateOrder::DAY_FIRST;
    if (evidence.month_first > 0 && evidence.day_first == 0)
        return DateOrder::MONTH_FIRST;
    if (evidence.day_first == 0 && evidence.month_first == 0 && evidence.ambiguous == 0)
        return DateOrder::YEAR_FIRST; // only the stored, ISO or year-first forms: no order to choose
    return DateOrder::UNKNOWN;
}

bool ImportDateReading::needs_choice(const Evidence& evidence) {
    return proven(evidence) == DateOrder::UNKNOWN;
}

std::optional<DateTime> ImportDateReading::parse(const QString& cell, DateOrder order) {
    if (auto iso = DateTime::parse(cell))
        return iso;
    const std::optional<Parts> p = split(cell);
    if (!p || p->hour > 23 || p->minute > 59 || p->second_of_minute > 59)
        return std::nullopt;
    int year = 0, month = 0, day = 0;
    if (p->yearFirst) {
        year = p->first, month = p->second, day = p->third;
    } else if (order == DateOrder::DAY_FIRST) {
        day = p->first, month = p->second, year = p->third;
    } else if (order == DateOrder::MONTH_FIRST) {
        month = p->first, day = p->second, year = p->third;
    } else {
        return std::nullopt;
    }
    if (!validDay(year, month, day))
        return std::nullopt;
    return DateTime::fromParts(year, month, day, p->hour, p->minute, p->second_of_minute);
}

} // namespace vonnel
