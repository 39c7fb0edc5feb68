#pragma once

#include "models/base.h"
#include "models/schema.h"

#include <QString>
#include <optional>

namespace vonnel {

// One entry of the master list of tag names.
class Tag : public RecordBase {
public:
    static constexpr const char* TABLE = "tags";
    static constexpr const char* CLASS_NAME = "Tag";

    Tag() = default;
    explicit Tag(const QString& name, std::optional<QString> color = std::nullopt,
                 std::optional<QString> description = std::nullopt);

    const QString& name() const { return m_name; }
    // Trims; throws what TagText::name_error says of it ("Tag name is required", "Tag name must be 50 characters or
    // less", "Tag name can only contain letters, numbers, hyphens, underscores, and spaces", ...).
    void set_name(const QString& name);
    const std::optional<QString>& description() const { return m_description; }
    void set_description(std::optional<QString> description) { m_description = std::move(description); }
    const std::optional<QString>& color() const { return m_color; }
    // "#" plus six hex digits, stored lower-case; blank gives none;
    // throws "Color must be a valid hex code (e.g., #3498db)".
    void set_color(const std::optional<QString>& color);
    qint64 usage_count() const { return m_usage_count; }
    void set_usage_count(qint64 count) { m_usage_count = count; }

    void increment_usage();
    void decrement_usage();

    QString str() const;
    QString readable() const { return str(); }
    RecordDict to_dict() const;

    static const QStringList& columns();
    SqlParams columnValues() const;
    static Tag fromRow(const Query& q);
    static void deleteChildren(Session&, qint64) {}
    static TableSchema schema();

private:
    QString m_name;
    std::optional<QString> m_description;
    std::optional<QString> m_color;
    qint64 m_usage_count = 0;
};

} // namespace vonnel
