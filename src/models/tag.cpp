/*
 * Keeps a tag's name, colour, description and usage counter, and maps them to and from a table
 * row. The constructor sends name and colour through their setters, which throw InvalidArgument on
 * bad input, while fromRow assigns the fields directly. The counter changes only in memory here;
 * columnValues supplies it for storage along with the other fields.
 */
#include "models/tag.h"

#include "models/tag_text.h"
#include "utils/invalid_argument.h"

#include <QRegularExpression>

namespace vonnel {

Tag::Tag(const QString& name, std::optional<QString> color, std::optional<QString> description) {
    set_name(name);
    set_color(color);
    m_description = std::move(description);
}

// The check runs before the assignment, so a refused name leaves the old one in place.
void Tag::set_name(const QString& name) {
    if (auto error = TagText::name_error(name))
        throw InvalidArgument(*error);
    m_name = name.trimmed();
}

// An absent or blank colour clears the field. Otherwise a missing "#" is added before the check
// and the result is lower-cased: "3498DB" becomes "#3498db". Exactly six hex digits are required,
// so "#abc" throws and the old colour stays.
void Tag::set_color(const std::optional<QString>& color) {
    if (!color || color->trimmed().isEmpty()) {
        m_color.reset();
        return;
    }
    QString c = color->trimmed();
    if (!c.startsWith(QLatin1Char('#')))
        c.prepend(QLatin1Char('#'));
    static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    if (!hex.match(c).hasMatch())
        throw InvalidArgument(QStringLiteral("Color must be a valid hex code (e.g., #3498db)"));
    m_color = c.toLower();
}

void Tag::increment_usage() {
    ++m_usage_count;
}

// Stops at zero, so surplus calls never make the count negative.
void Tag::decrement_usage() {
    if (m_usage_count > 0)
        --m_usage_count;
}

QString Tag::str() const {
    return QStringLiteral("<Tag(id=%1, name='%2', usage_count=%3)>").arg(reprOpt(id), m_name).arg(m_usage_count);
}

RecordDict Tag::to_dict() const {
    RecordDict d = {
        {QStringLiteral("name"), toDictValue(m_name)},
        {QStringLiteral("description"), toDictValue(m_description)},
        {QStringLiteral("color"), toDictValue(m_color)},
        {QStringLiteral("usage_count"), toDictValue(m_usage_count)},
    };
    appendCommonDict(d);
    return d;
}

const QStringList& Tag::columns() {
    static const QStringList cols = {QStringLiteral("name"), QStringLiteral("description"), QStringLiteral("color"),
                                     QStringLiteral("usage_count")};
    return cols;
}

SqlParams Tag::columnValues() const {
    return {toSql(m_name), toSql(m_description), toSql(m_color), toSql(m_usage_count)};
}

// Indexes 0 to 3 follow the order of columns() and columnValues(), and the common columns start at
// 4; all of these must change together.
Tag Tag::fromRow(const Query& q) {
    Tag t;
    t.m_name = q.toText(0);
    t.m_description = q.toOptText(1);
    t.m_color = q.toOptText(2);
    t.m_usage_count = q.toInt(3);
    t.readCommon(q, 4);
    return t;
}

// The unique index makes the database refuse a second row with the same name; the seven characters
// of color fit "#" plus six digits.
TableSchema Tag::schema() {
    return {QStringLiteral("tags"),
            QStringLiteral("CREATE TABLE tags (\n"
                           "\tname VARCHAR(50) NOT NULL, \n"
                           "\tdescription VARCHAR(255), \n"
                           "\tcolor VARCHAR(7), \n"
                           "\tusage_count INTEGER NOT NULL, \n"
                           "\tid INTEGER NOT NULL, \n"
                           "\tcreated_at DATETIME NOT NULL, \n"
                           "\tupdated_at DATETIME NOT NULL, \n"
                           "\tPRIMARY KEY (id)\n"
                           ")"),
            {QStringLiteral("CREATE UNIQUE INDEX ix_tags_name ON tags (name)")}};
}

} // namespace vonnel
