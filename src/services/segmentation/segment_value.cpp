/*
 * Converts between QVariant and the tagged value that rules are compared with, and gives each
 * value its text forms. Almost everything turns on kind(), which the conversions and text forms
 * use to pick the variant member to read. Lists are handled by recursion, while types without a
 * kind of their own are kept whole as an Object beside their literal form. Date-times do not come
 * out of fromVariant; text becomes one only through parse_naive_iso_datetime, which is strict
 * about form and range.
 */
#include "services/segmentation/segment_value.h"

#include "models/json_text.h"

#include <QRegularExpression>
#include <chrono>

namespace vonnel {

SegmentValue SegmentValue::fromTags(const QStringList& tags) {
    List list;
    list.reserve(size_t(tags.size()));
    for (const QString& t : tags)
        list.emplace_back(t);
    return SegmentValue(std::move(list));
}

SegmentValue SegmentValue::fromVariant(const QVariant& v) {
    // Checked before the type, since a null variant can still carry one: a null integer would
    // otherwise turn into 0.
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::Bool:
        return SegmentValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return SegmentValue(v.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return SegmentValue(qint64(v.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return SegmentValue(v.toDouble());
    case QMetaType::QString:
        return SegmentValue(v.toString());
    case QMetaType::QStringList:
        return fromTags(v.toStringList());
    // Elements are converted one by one, so nested lists and nulls inside a list keep their own
    // kinds.
    case QMetaType::QVariantList: {
        List list;
        for (const QVariant& e : v.toList())
            list.push_back(fromVariant(e));
        return SegmentValue(std::move(list));
    }
    default:
        break;
    }
    // Object is private and has no constructor of its own here, so the member is set directly.
    // Equality of two such values looks only at the literal form; the original is kept for
    // toVariant.
    SegmentValue out;
    out.m_data = Object{repr_value(v), v};
    return out;
}

QVariant SegmentValue::toVariant() const {
    switch (kind()) {
    case Kind::Null:
        return {};
    case Kind::Bool:
        return toBool();
    case Kind::Int:
        return QVariant::fromValue(toInt());
    case Kind::Double:
        return std::get<double>(m_data);
    case Kind::Text:
        return toText();
    case Kind::DateTime:
        // A date-time leaves as ISO text, so passing the result back through fromVariant gives
        // Text and not DateTime.
        return toDateTime().toIsoString();
    case Kind::List: {
        QVariantList out;
        for (const SegmentValue& e : toList())
            out << e.toVariant();
        return out;
    }
    case Kind::Object:
        return std::get<Object>(m_data).value;
    }
    return {};
}

SegmentValue::Kind SegmentValue::kind() const {
    // Relies on Kind listing its values in the same order as the types in m_data: a qint64 sits at
    // index 2, which is Kind::Int. A type added to one must be added to the other at the same
    // place.
    return Kind(m_data.index());
}

double SegmentValue::toNumber() const {
    // Integers are widened to double. For a kind that is not a number, std::get throws, so callers
    // check isNumber first.
    if (kind() == Kind::Int)
        return double(toInt());
    return std::get<double>(m_data);
}

std::optional<QString> SegmentValue::textForm() const {
    switch (kind()) {
    case Kind::Bool:
        return toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Int:
        return QString::number(toInt());
    case Kind::Double:
        return repr_value(toVariant());
    case Kind::Text:
        return toText();
    case Kind::DateTime:
        // The separator becomes a space, so text comparisons see the date and the time divided by
        // a blank instead of a T.
        return toDateTime().toIsoString().replace(QLatin1Char('T'), QLatin1Char(' '));
    default:
        return std::nullopt;
    }
}

QString SegmentValue::repr() const {
    // Handled before the general case, because toVariant would give the ISO form with its T.
    if (kind() == Kind::DateTime)
        return QLatin1Char('\'') + *textForm() + QLatin1Char('\'');
    if (kind() == Kind::Object)
        return std::get<Object>(m_data).repr;
    if (kind() == Kind::List) {
        QStringList parts;
        for (const SegmentValue& e : toList())
            parts << e.repr();
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return repr_value(toVariant());
}

QString SegmentValue::kindName(Kind kind) {
    switch (kind) {
    case Kind::Null:
        return QStringLiteral("nothing");
    case Kind::Bool:
        return QStringLiteral("a flag");
    case Kind::Int:
    case Kind::Double:
        return QStringLiteral("a number");
    case Kind::Text:
        return QStringLiteral("text");
    case Kind::DateTime:
        return QStringLiteral("a date-time");
    case Kind::List:
        return QStringLiteral("a list");
    case Kind::Object:
        return QStringLiteral("a map");
    }
    return {};
}

std::optional<DateTime> parse_naive_iso_datetime(const QString& text) {
    // Each time part is optional only if the ones after it are missing too, so an hour alone is
    // accepted but seconds without minutes are not.
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2})(?::(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,6}))?)?)?)?$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    // Parts that were not given are captured as empty text, which toInt turns into 0; a bare date
    // therefore means midnight.
    const int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), s = m.captured(6).toInt();
    const QString frac = m.captured(7);
    // The fraction is padded on the right to six digits to give microseconds: "25" becomes
    // "250000", a quarter of a second, and not 25.
    const int us = frac.isEmpty() ? 0 : frac.leftJustified(6, QLatin1Char('0')).toInt();
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                          std::chrono::day(unsigned(d))};
    // The pattern checks only digits, so ranges are checked here: 2025-02-30, year 0000, hour 24
    // and second 60 all give nullopt.
    if (!ymd.ok() || y < 1 || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    return DateTime::fromParts(y, mo, d, h, mi, s, us);
}

} // namespace vonnel
