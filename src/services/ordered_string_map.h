/*
 * Keeps name and value pairs in a list and searches it from the front, so lookups take time in
 * proportion to its size. Names stay unique because entries are added through insert() alone.
 */
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <initializer_list>
#include <optional>

namespace vonnel {

// Text to text, in insertion order: message headers and personalisation values.
class OrderedStringMap {
public:
    using Entry = QPair<QString, QString>;

    OrderedStringMap() = default;
    // Goes through insert(), so a repeated name follows its rule: a=1, b=2, a=3 gives a=3, b=2.
    OrderedStringMap(std::initializer_list<Entry> entries) {
        for (const Entry& e : entries)
            insert(e.first, e.second);
    }

    // Sets the value; a name already present keeps its place (names compared exactly).
    void insert(const QString& name, const QString& value) {
        for (Entry& e : m_entries) {
            if (e.first == name) {
                e.second = value;
                return;
            }
        }
        m_entries.append({name, value});
    }
    // Returns a copy; nullopt means the name is absent, which differs from an empty value.
    std::optional<QString> value(const QString& name) const {
        for (const Entry& e : m_entries)
            if (e.first == name)
                return e.second;
        return std::nullopt;
    }
    bool contains(const QString& name) const { return value(name).has_value(); }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<Entry>& entries() const { return m_entries; }
    QList<Entry>::const_iterator begin() const { return m_entries.begin(); }
    QList<Entry>::const_iterator end() const { return m_entries.end(); }

    // Compares the lists, so the same pairs in another order are not equal.
    bool operator==(const OrderedStringMap& other) const = default;

private:
    QList<Entry> m_entries;
};

} // namespace vonnel
