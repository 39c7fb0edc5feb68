#include "services/import_date_reading.h"

#include <QHash>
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

// Month names and their common short forms in the languages lists come in: English, German, French, Spanish,
// Italian, Portuguese, Dutch, Polish, Czech, Swedish, Danish and Norwegian, Finnish, Turkish, Russian and Greek
// (the forms a date writes them in as well as their own).
const QHash<QString, int>& monthNames() {
    static const QHash<QString, int> names = [] {
        const char* table[12] = {
            "january jan januar janvier janv enero ene gennaio gen janeiro januari styczeń stycznia sty leden ledna "
            "tammikuu tammikuuta ocak январь января янв ιανουάριος ιανουαρίου ιαν",
            "february feb februar février févr fevr febrero febbraio fevereiro fev februari luty lutego lut únor února "
            "helmikuu helmikuuta şubat subat февраль февраля фев φεβρουάριος φεβρουαρίου φεβ",
            "march mar märz maerz mrz mars marzo março marco maart marzec marca březen března maaliskuu "
            "maaliskuuta mart март марта μάρτιος μαρτίου μαρ",
            "april apr avril avr abril abr aprile aprili kwiecień kwietnia kwi duben dubna huhtikuu huhtikuuta nisan "
            "апрель апреля апр απρίλιος απριλίου απρ",
            "may mai mayo maggio mag maio mei maj maja květen května toukokuu toukokuuta mayıs mayis май мая μάιος μαΐου "
            "μαΐ μαι",
            "june jun juni juin junio giugno giu junho czerwiec czerwca cze červen června kesäkuu kesäkuuta haziran "
            "июнь июня ιούνιος ιουνίου ιουν",
            "july jul juli juillet juil julio luglio lug julho lipiec lipca lip červenec července heinäkuu "
            "heinäkuuta temmuz июль июля ιούλιος ιουλίου ιουλ",
            "august aug août aout agosto ago augustus augusti sierpień sierpnia sie srpen srpna elokuu elokuuta "
            "ağustos agustos август августа авг αύγουστος αυγούστου αυγ",
            "september sep sept septembre septiembre settembre set setembro wrzesień września wrz září syyskuu "
            "syyskuuta eylül eylul сентябрь сентября сен σεπτέμβριος σεπτεμβρίου σεπ",
            "october oct okt oktober octobre octubre ottobre ott outubro out oktobre październik października paź "
            "říjen října lokakuu lokakuuta ekim октябрь октября окт οκτώβριος οκτωβρίου οκτ",
            "november nov novembre noviembre novembro listopad listopada lis marraskuu marraskuuta kasım kasim "
            "ноябрь ноября ноя νοέμβριος νοεμβρίου νοε",
            "december dec dez dezember décembre déc diciembre dic dicembre dezembro grudzień grudnia gru prosinec "
            "prosince joulukuu joulukuuta aralık aralik декабрь декабря дек δεκέμβριος δεκεμβρίου δεκ",
        };
        QHash<QString, int> out;
        for (int m = 0; m < 12; ++m)
            for (const QString& name : QString::fromUtf8(table[m]).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                out.insert(name, m + 1);
        return out;
    }();
    return names;
}

// The month a written name gives: the name itself, or a short form no other month's names begin with.
int monthOf(const QString& word) {
    QString w = word.toLower();
    while (w.endsWith(QLatin1Char('.')))
        w.chop(1);
    if (const auto it = monthNames().constFind(w); it != monthNames().constEnd())
        return *it;
    if (w.size() < 3)
        return 0;
    int found = 0;
    for (auto it = monthNames().cbegin(); it != monthNames().cend(); ++it)
        if (it.key().startsWith(w)) {
            if (found && found != it.value())
                return 0;
            found = it.value();
        }
    return found;
}

// "3 Mar 2021", "3. März 2021", "15. Apr. 2021", "3 marzo 2021", "3-Mar-2021", "March 3, 2021", "Mar 3rd 2021",
// "2021年3月3日", with an optional time. Its order is its own: no question to ask.
std::optional<DateTime> namedMonthDate(const QString& cell) {
    static const QString time = QStringLiteral("(?:[ T,]+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?\\s*$");
    static const QRegularExpression dayFirst(
        QStringLiteral("^\\s*(\\d{1,2})\\.?(?:\\s+de)?[\\s\\-/]*(\\p{L}+\\.?)(?:\\s+de)?,?[\\s\\-/]*(\\d{4})(?:\\s*(?:г\\.?|r\\.?))?") + time);
    static const QRegularExpression monthFirst(
        QStringLiteral("^\\s*(\\p{L}+\\.?)\\s*(\\d{1,2})(?:st|nd|rd|th)?,?\\s+(\\d{4})") + time);
    static const QRegularExpression cjk(
        QStringLiteral("^\\s*(\\d{4})\\s*\u5e74\\s*(\\d{1,2})\\s*\u6708\\s*(\\d{1,2})\\s*\u65e5") + time);
    int year = 0, month = 0, day = 0, h = 0, mi = 0, se = 0;
    if (const auto m = dayFirst.match(cell); m.hasMatch()) {
        day = m.captured(1).toInt(), month = monthOf(m.captured(2)), year = m.captured(3).toInt();
        h = m.captured(4).toInt(), mi = m.captured(5).toInt(), se = m.captured(6).toInt();
    } else if (const auto m2 = monthFirst.match(cell); m2.hasMatch()) {
        month = monthOf(m2.captured(1)), day = m2.captured(2).toInt(), year = m2.captured(3).toInt();
        h = m2.captured(4).toInt(), mi = m2.captured(5).toInt(), se = m2.captured(6).toInt();
    } else if (const auto m3 = cjk.match(cell); m3.hasMatch()) {
        year = m3.captured(1).toInt(), month = m3.captured(2).toInt(), day = m3.captured(3).toInt();
        h = m3.captured(4).toInt(), mi = m3.captured(5).toInt(), se = m3.captured(6).toInt();
    } else {
        return std::nullopt;
    }
    if (month == 0 || !validDay(year, month, day) || h > 23 || mi > 59 || se > 59)
        return std::nullopt;
    return DateTime::fromParts(year, month, day, h, mi, se);
}

// Whether a cell is short and holds a digit and a letter, as a date with a month name does: every cell of a file
// passes here, and names and addresses need not meet the patterns.
bool mayNameAMonth(const QString& cell) {
    if (cell.size() > 40 || cell.contains(QLatin1Char('@')))
        return false;
    bool digit = false, letter = false;
    for (const QChar c : cell) {
        digit = digit || c.isDigit();
        letter = letter || c.isLetter();
    }
    return digit && letter;
}

// Seconds (or milliseconds) since 1970, as databases and web forms export them: a time from 1990 to 2100.
std::optional<DateTime> epochDate(const QString& cell) {
    static const QRegularExpression digits(QStringLiteral("^\\s*(\\d{9,10}|\\d{12,13})\\s*$"));
    const auto m = digits.match(cell);
    if (!m.hasMatch())
        return std::nullopt;
    qint64 seconds = m.captured(1).toLongLong();
    if (m.captured(1).size() >= 12)
        seconds /= 1000;
    constexpr qint64 FROM = 631152000;  // 1990-01-01
    constexpr qint64 UNTIL = 4102444800; // 2100-01-01
    if (seconds < FROM || seconds >= UNTIL)
        return std::nullopt;
    return DateTime::fromMicrosSinceEpoch(seconds * 1000000);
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
        if (mayNameAMonth(cell) && namedMonthDate(cell))
            return; // its order is its own
        ++evidence.unread;
        return;
    }
    if (DateTime::parse(cell) || (cell.size() <= 16 && epochDate(cell)) || (mayNameAMonth(cell) && namedMonthDate(cell)))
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
    // A value compared without letter case ("2024-05-06t07:08:09z") is still ISO.
    if (startsWithDigit(cell) && (cell.contains(QLatin1Char('t')) || cell.contains(QLatin1Char('z'))))
        if (auto iso = DateTime::parse(cell.toUpper()))
            return iso;
    if (auto named = namedMonthDate(cell))
        return named;
    if (auto epoch = epochDate(cell))
        return epoch;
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
