#pragma once

#include "models/base.h"
#include "models/database.h"
#include "utils/logging.h"

#include <optional>
#include <string>
#include <vector>

namespace vonnel {

// Record types used with BaseRepository provide:
//   static constexpr const char* TABLE;        table name
//   static constexpr const char* CLASS_NAME;   for log lines
//   static const QStringList& columns();       own columns in table order (without id/created_at/updated_at)
//   SqlParams columnValues() const;            own column values in the same order
//   static T fromRow(const Query& q);          own columns then id, created_at, updated_at
//   static void deleteChildren(Session&, qint64 id);  explicit "all, delete-orphan" cascades (may do nothing)
//
// The session is borrowed: writes run at the call inside the caller's transaction; nothing commits.
template <typename T> class BaseRepository {
public:
    explicit BaseRepository(Session& session)
        : m_session(session), m_logger(get_logger(std::string("vonnel_app.repositories.base.") + T::CLASS_NAME)) {}

    Session& session() const { return m_session; }

    // "SELECT <own columns>, id, created_at, updated_at FROM <table>"
    static const std::string& selectSql() {
        static const std::string sql = [] {
            QString s = QStringLiteral("SELECT ");
            for (const QString& c : T::columns())
                s += c + QStringLiteral(", ");
            s += QStringLiteral("id, created_at, updated_at FROM ") + QLatin1String(T::TABLE);
            return s.toStdString();
        }();
        return sql;
    }
    static std::string selectWhere(const char* tail) { return selectSql() + " " + tail; }

    std::optional<T> get_by_id(qint64 id) const {
        m_logger->debug("Getting {} by id={}", T::CLASS_NAME, id);
        static const std::string sql = selectSql() + " WHERE id = ?";
        auto q = m_session.query(sql.c_str(), id);
        if (q.next())
            return T::fromRow(q);
        return std::nullopt;
    }

    std::vector<T> get_all(std::optional<qint64> limit = std::nullopt, qint64 offset = 0) const {
        m_logger->debug("Getting all {} (limit={}, offset={})", T::CLASS_NAME,
                        limit ? std::to_string(*limit) : std::string("None"), offset);
        static const std::string sql = selectSql() + " LIMIT ? OFFSET ?";
        return list(sql.c_str(), {toSql(limit ? *limit : qint64(-1)), toSql(offset)});
    }

    qint64 count() const {
        static const std::string sql = std::string("SELECT count(*) FROM ") + T::TABLE;
        return m_session.scalarInt(sql.c_str()).value_or(0);
    }

    bool exists(qint64 id) const { return get_by_id(id).has_value(); }

    T& create(T& record) {
        m_logger->debug("Creating {}", T::CLASS_NAME);
        insert(record);
        m_logger->info("Created {} with id={}", T::CLASS_NAME, *record.id);
        return record;
    }

    std::vector<T>& create_many(std::vector<T>& records) {
        m_logger->debug("Creating {} {} records", records.size(), T::CLASS_NAME);
        for (T& r : records)
            insert(r);
        m_logger->info("Created {} {} records", records.size(), T::CLASS_NAME);
        return records;
    }

    // Writes every own column back and refreshes updated_at.
    T& update(T& record) {
        m_logger->debug("Updating {} id={}", T::CLASS_NAME, record.id.value_or(0));
        if (!record.id)
            return create(record);
        static const std::string sql = [] {
            QString s = QStringLiteral("UPDATE ") + QLatin1String(T::TABLE) + QStringLiteral(" SET ");
            for (const QString& c : T::columns())
                s += c + QStringLiteral(" = ?, ");
            s += QStringLiteral("updated_at = ? WHERE id = ?");
            return s.toStdString();
        }();
        const DateTime now = DateTime::now();
        SqlParams params = record.columnValues();
        params.push_back(toSql(now));
        params.push_back(toSql(*record.id));
        m_session.execParams(sql.c_str(), params);
        record.updated_at = now;
        m_logger->info("Updated {} id={}", T::CLASS_NAME, *record.id);
        return record;
    }

    void delete_(const T& record) {
        if (!record.id)
            return;
        m_logger->debug("Deleting {} id={}", T::CLASS_NAME, *record.id);
        deleteRow(*record.id);
        m_logger->info("Deleted {} id={}", T::CLASS_NAME, *record.id);
    }

    bool delete_by_id(qint64 id) {
        auto record = get_by_id(id);
        if (!record) {
            m_logger->warn("Cannot delete {} id={}: not found", T::CLASS_NAME, id);
            return false;
        }
        delete_(*record);
        return true;
    }

    T& refresh(T& record) const {
        if (record.id)
            if (auto fresh = get_by_id(*record.id))
                record = *fresh;
        return record;
    }

    // Runs a SELECT built from selectSql() and maps every row.
    std::vector<T> list(const char* sql, const SqlParams& params = {}) const {
        std::vector<T> out;
        auto q = m_session.queryParams(sql, params);
        while (q.next())
            out.push_back(T::fromRow(q));
        return out;
    }
    std::optional<T> one(const char* sql, const SqlParams& params = {}) const {
        auto q = m_session.queryParams(sql, params);
        if (q.next())
            return T::fromRow(q);
        return std::nullopt;
    }

protected:
    const Logger& logger() const { return m_logger; }

    void insert(T& record) {
        static const std::string sql = [] {
            QString cols, marks;
            for (const QString& c : T::columns()) {
                cols += c + QStringLiteral(", ");
                marks += QStringLiteral("?, ");
            }
            return (QStringLiteral("INSERT INTO ") + QLatin1String(T::TABLE) + QStringLiteral(" (") + cols +
                    QStringLiteral("created_at, updated_at) VALUES (") + marks + QStringLiteral("?, ?)"))
                .toStdString();
        }();
        const DateTime created = DateTime::now();
        const DateTime updated = DateTime::now();
        SqlParams params = record.columnValues();
        params.push_back(toSql(created));
        params.push_back(toSql(updated));
        m_session.execParams(sql.c_str(), params);
        record.id = m_session.lastInsertId();
        record.created_at = created;
        record.updated_at = updated;
    }

    void deleteRow(qint64 id) {
        T::deleteChildren(m_session, id);
        static const std::string sql = std::string("DELETE FROM ") + T::TABLE + " WHERE id = ?";
        m_session.exec(sql.c_str(), id);
    }

    Session& m_session;
    Logger m_logger;
};

} // namespace vonnel
