#pragma once

#include "models/base.h"
#include "models/database.h"
#include "repositories/multiple_results_found.h"
#include "repositories/stale_data_error.h"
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
//   QString str() const;                       string form, for error texts
//
// The session is borrowed: every write runs at the call inside the caller's transaction (so ids exist and
// constraints are checked there) and nothing here commits, rolls back or closes. Values always travel as
// bound parameters; only table and column names from the record type become SQL text.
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

    // SQLite reads a negative LIMIT as "no limit".
    static SqlValue limitValue(std::optional<qint64> limit) { return toSql(limit ? *limit : qint64(-1)); }

    std::optional<T> get_by_id(qint64 id) const {
        m_logger->debug("Getting {} by id={}", T::CLASS_NAME, id);
        static const std::string sql = selectSql() + " WHERE id = ?";
        return one(sql.c_str(), {toSql(id)});
    }

    std::vector<T> get_all(std::optional<qint64> limit = std::nullopt, qint64 offset = 0) const {
        m_logger->debug("Getting all {} (limit={}, offset={})", T::CLASS_NAME,
                        limit ? std::to_string(*limit) : std::string("None"), offset);
        static const std::string sql = selectSql() + " LIMIT ? OFFSET ?";
        return list(sql.c_str(), {limitValue(limit), toSql(offset)});
    }

    qint64 count() const {
        static const std::string sql = std::string("SELECT count(*) FROM ") + T::TABLE;
        return scalar(sql.c_str());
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

    // Writes every own column back and refreshes updated_at; a record never stored is inserted.
    // A record whose row has gone raises StaleDataError rather than pretending the write happened.
    T& update(T& record) {
        m_logger->debug("Updating {} id={}", T::CLASS_NAME, idText(record.id));
        if (record.id)
            writeBack(m_session, record);
        else
            insertRecord(m_session, record);
        m_logger->info("Updated {} id={}", T::CLASS_NAME, *record.id);
        return record;
    }

    // Deletes the record's cascaded children, then its row, at the call.
    void delete_(const T& record) {
        if (!record.id)
            throw DatabaseError("Instance '" + record.str().toStdString() + "' is not persisted");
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

    // Reloads the column values; a record without a row cannot be refreshed.
    T& refresh(T& record) const {
        std::optional<T> fresh;
        if (record.id) {
            static const std::string sql = selectSql() + " WHERE id = ?";
            fresh = one(sql.c_str(), {toSql(*record.id)});
        }
        if (!fresh)
            throw DatabaseError("Could not refresh instance '" + record.str().toStdString() + "'");
        record = *fresh;
        return record;
    }

    // INSERT of one record with its program-side defaults; sets id, created_at and updated_at. No log line.
    static void insertRecord(Session& session, T& record) {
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
        if constexpr (requires { record.apply_insert_defaults(); })
            record.apply_insert_defaults();
        // Two readings of the clock, created_at first.
        const DateTime created = DateTime::now();
        const DateTime updated = DateTime::now();
        SqlParams params = record.columnValues();
        params.push_back(toSql(created));
        params.push_back(toSql(updated));
        session.execParams(sql.c_str(), params);
        record.id = session.lastInsertId();
        record.created_at = created;
        record.updated_at = updated;
    }

    // UPDATE of every own column and a fresh updated_at for a stored record. No log line.
    static void writeBack(Session& session, T& record) {
        static const std::string sql = [] {
            QString s = QStringLiteral("UPDATE ") + QLatin1String(T::TABLE) + QStringLiteral(" SET ");
            for (const QString& c : T::columns())
                s += c + QStringLiteral(" = ?, ");
            s += QStringLiteral("updated_at = ? WHERE id = ?");
            return s.toStdString();
        }();
        if (!record.id)
            throw DatabaseError("Instance '" + record.str().toStdString() + "' is not persisted");
        const DateTime now = DateTime::now();
        SqlParams params = record.columnValues();
        params.push_back(toSql(now));
        params.push_back(toSql(*record.id));
        if (session.execParams(sql.c_str(), params) == 0)
            throw StaleDataError(std::string("UPDATE statement on table '") + T::TABLE +
                                 "' expected to update 1 row(s); 0 were matched.");
        record.updated_at = now;
    }

    // Runs a SELECT built from selectSql() and maps every row.
    std::vector<T> list(const char* sql, const SqlParams& params = {}) const {
        std::vector<T> out;
        auto q = m_session.queryParams(sql, params);
        while (q.next())
            out.push_back(T::fromRow(q));
        return out;
    }
    // The first row, or nothing.
    std::optional<T> one(const char* sql, const SqlParams& params = {}) const {
        auto q = m_session.queryParams(sql, params);
        if (q.next())
            return T::fromRow(q);
        return std::nullopt;
    }
    // The only row, or nothing; MultipleResultsFound when a second row matches.
    std::optional<T> one_or_none(const char* sql, const SqlParams& params = {}) const {
        auto q = m_session.queryParams(sql, params);
        if (!q.next())
            return std::nullopt;
        T record = T::fromRow(q);
        if (q.next())
            throw MultipleResultsFound();
        return record;
    }
    // The single value of an aggregate query; 0 when the database gives none.
    qint64 scalar(const char* sql, const SqlParams& params = {}) const {
        auto q = m_session.queryParams(sql, params);
        return q.next() ? q.toOptInt(0).value_or(0) : 0;
    }

protected:
    const Logger& logger() const { return m_logger; }

    static std::string idText(const std::optional<qint64>& id) {
        return id ? std::to_string(*id) : std::string("None");
    }

    void insert(T& record) { insertRecord(m_session, record); }

    void deleteRow(qint64 id) {
        T::deleteChildren(m_session, id);
        static const std::string sql = std::string("DELETE FROM ") + T::TABLE + " WHERE id = ?";
        m_session.exec(sql.c_str(), id);
    }

    Session& m_session;
    Logger m_logger;
};

} // namespace vonnel
