/*
 * Gathers email, open and click counts and latest times per subscriber from delivery_logs and
 * email_events, then answers lookups from memory. A list of segment fields is first turned into
 * Needs, which decides what SQL is built. Both constructors call sizeFor before they read any
 * aggregate, because slot relies on the storage chosen there; they then step a RawScan and write
 * into the Row that slot hands out. The public getters go through row, which only looks up, so an
 * unknown subscriber reads as zero or as no date. The values are those found at construction and
 * are not refreshed.
 */
#include "services/segmentation/engagement_snapshot.h"

#include "models/database.h"
#include "services/segmentation/segment_value.h"

#include <cstring>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <string>

namespace vonnel {

namespace {

// A read-only statement stepped with the C API, so that a scan of a million rows converts nothing it does not
// need (the session's Query turns every text into a QString).
class RawScan {
public:
    // The destructor does not run when this throws, and nothing leaks, because SQLite leaves the
    // statement null after a failed prepare. The SQL text is needed only during the call.
    RawScan(Session& session, const char* sql) : m_db(session.handle()) {
        if (!m_db)
            throw DatabaseError("The session is closed");
        const int rc = sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr);
        if (rc != SQLITE_OK)
            throw DatabaseError(sqlite3_errmsg(m_db), rc);
    }
    ~RawScan() { sqlite3_finalize(m_stmt); }
    // A copy would finalize the same statement a second time.
    RawScan(const RawScan&) = delete;
    RawScan& operator=(const RawScan&) = delete;

    void bind(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
    void reset() { sqlite3_reset(m_stmt); }
    void bind(int index, const QByteArray& utf8) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once. The QString overload passes a
        // temporary that is gone before the first step, so a borrowed pointer would dangle.
        sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, const QString& value) { bind(index, value.toUtf8()); }
    // Any result other than a row or the end throws, so a scan cut short by an error is not taken
    // for a complete one.
    bool next() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw DatabaseError(sqlite3_errmsg(m_db), rc);
    }
    qint64 integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    // The pointer belongs to SQLite and holds only until the statement is stepped again or
    // finalized, so callers copy what they keep. The text is fetched before its size, so that the
    // size is that of the UTF-8 form. A NULL column gives a null pointer.
    const char* text(int col, int& size) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        size = sqlite3_column_bytes(m_stmt, col);
        return t;
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace

// Replaces the held text only when the new one sorts later, so rows may arrive in any order. A
// null text leaves the state as it is.
void EngagementSnapshot::Latest::keep(const char* t, int n) {
    if (!t)
        return;
    if (n > int(text.size())) {
        // Longer than any stored form: keep it only when it sorts later, cut to what fits.
        n = int(text.size());
    }
    // The first text has nothing to beat. Without this test the size of -1 would become a huge
    // length in memcmp.
    if (size >= 0) {
        const int c = std::memcmp(text.data(), t, size_t(std::min(size, n)));
        // On an equal common part the longer text wins: "10:00:00.5" replaces "10:00:00", as 8
        // bytes match and 8 is less than 10. An equal text changes nothing.
        if (c > 0 || (c == 0 && size >= n))
            return;
    }
    std::memcpy(text.data(), t, size_t(n));
    size = n;
}

// Parsing is left until a value is asked for, so only the winning text is parsed and not each
// scanned row.
OptDateTime EngagementSnapshot::Latest::value() const {
    if (size < 0)
        return std::nullopt;
    return DateTime::parse(QString::fromUtf8(text.data(), size));
}

// Flags are only ever set here, so repeated fields are harmless and the order of the fields does
// not matter.
EngagementSnapshot::Needs EngagementSnapshot::needsFor(const std::vector<SegmentField>& fields) {
    Needs n;
    for (SegmentField f : fields) {
        switch (f) {
        case SegmentField::TOTAL_EMAILS_RECEIVED:
            n.emailCount = true;
            break;
        case SegmentField::TOTAL_OPENS:
            n.openCount = true;
            break;
        case SegmentField::TOTAL_CLICKS:
            n.clickCount = true;
            break;
        case SegmentField::OPEN_RATE:
            // A rate is events divided by emails, so both counts are needed.
            n.emailCount = n.openCount = true;
            break;
        case SegmentField::CLICK_RATE:
            n.emailCount = n.clickCount = true;
            break;
        case SegmentField::LAST_EMAIL_DATE:
            n.lastEmail = true;
            break;
        case SegmentField::LAST_OPEN_DATE:
            n.lastOpen = true;
            break;
        case SegmentField::LAST_CLICK_DATE:
            n.lastClick = true;
            break;
        case SegmentField::DAYS_SINCE_LAST_ENGAGEMENT:
            // The later of the last open and the last click counts, so one of them alone is not
            // enough.
            n.lastOpen = n.lastClick = true;
            break;
        default:
            break;
        }
    }
    return n;
}

void EngagementSnapshot::sizeFor(Session& session) {
    auto q = session.query("SELECT max(id), count(*) FROM subscribers");
    // max(id) is NULL for an empty table; the hash then stays in use.
    if (q.next() && !q.isNull(0)) {
        const qint64 maxId = q.toInt(0), n = q.toInt(1);
        // The vector is indexed by id and so needs maxId + 1 rows. With 1000 subscribers the limit
        // is 4 * 1000 + 1024 = 5024: a largest id of 5024 still uses the vector, 5025 the hash.
        m_useDense = maxId >= 0 && maxId <= 4 * n + 1024;
        if (m_useDense)
            m_dense.resize(size_t(maxId + 1));
    }
}

EngagementSnapshot::EngagementSnapshot(Session& session, Needs needs, const std::vector<qint64>& subscriber_ids)
    : m_needs(needs) {
    sizeFor(session);
    if (subscriber_ids.empty() || !needs.any())
        return;
    // One statement over the whole id list (handed over as a JSON array): each aggregate is an indexed lookup per
    // subscriber, made inside SQLite instead of as a statement run of its own per subscriber and aggregate.
    const bool emails = needs.emailCount || needs.lastEmail;
    const bool opens = needs.openCount || needs.lastOpen;
    const bool clicks = needs.clickCount || needs.lastClick;
    // The columns appended from here on must keep the order in which the loop below reads them,
    // since col only counts upwards.
    std::string sql = "SELECT ids.value";
    if (emails)
        sql += ", (SELECT count(*) FROM delivery_logs WHERE subscriber_id = ids.value)";
    if (needs.lastEmail)
        sql += ", (SELECT max(timestamp) FROM delivery_logs WHERE subscriber_id = ids.value)";
    // The type is a numbered placeholder, so one bound value serves both the count and the latest
    // time, and ?3 keeps its number when opens are not wanted.
    auto events = [&sql](bool wanted, bool latest, const char* type) {
        if (!wanted)
            return;
        sql += std::string(", (SELECT count(*) FROM email_events WHERE subscriber_id = ids.value AND event_type = ") +
               type + ")";
        if (latest)
            sql += std::string(", (SELECT max(event_timestamp) FROM email_events WHERE subscriber_id = ids.value AND "
                               "event_type = ") +
                   type + ")";
    };
    events(opens, needs.lastOpen, "?2");
    events(clicks, needs.lastClick, "?3");
    sql += " FROM json_each(?1) AS ids";

    QByteArray list;
    list.reserve(qsizetype(subscriber_ids.size()) * 8 + 2);
    // Ids 7 and 12 become [7,12], which json_each turns into one row per id.
    list += '[';
    for (size_t i = 0; i < subscriber_ids.size(); ++i) {
        if (i)
            list += ',';
        list += QByteArray::number(subscriber_ids[i]);
    }
    list += ']';

    RawScan scan(session, sql.c_str());
    scan.bind(1, list);
    // ?2 and ?3 occur in the SQL only under these same conditions.
    if (opens)
        scan.bind(2, toString(EmailEventType::OPEN));
    if (clicks)
        scan.bind(3, toString(EmailEventType::CLICK));
    // max() over no rows is NULL; the Latest then stays at none seen.
    auto latest = [&scan](int col, Latest& into) {
        if (!scan.isNull(col)) {
            int n = 0;
            const char* t = scan.text(col, n);
            into.keep(t, n);
        }
    };
    while (scan.next()) {
        Row* r = slot(scan.integer(0));
        if (!r)
            continue;
        int col = 1;
        // Counts are assigned and not added, so an id listed twice still ends with the right
        // number.
        if (emails)
            r->emails = scan.integer(col++);
        if (needs.lastEmail)
            latest(col++, r->lastEmail);
        if (opens)
            r->opens = scan.integer(col++);
        if (needs.lastOpen)
            latest(col++, r->lastOpen);
        if (clicks)
            r->clicks = scan.integer(col++);
        if (needs.lastClick)
            latest(col++, r->lastClick);
    }
}

EngagementSnapshot::EngagementSnapshot(Session& session, Needs needs) : m_needs(needs) {
    sizeFor(session);

    if (needs.lastEmail) {
        RawScan scan(session, "SELECT subscriber_id, timestamp FROM delivery_logs");
        while (scan.next()) {
            if (Row* r = slot(scan.integer(0))) {
                int n = 0;
                const char* t = scan.text(1, n);
                // The pass for the latest time meets each log row anyway, so the count comes with
                // it and needs no second query.
                ++r->emails;
                r->lastEmail.keep(t, n);
            }
        }
    } else if (needs.emailCount) {
        // Answered from the subscriber_id index without reading the table.
        RawScan scan(session, "SELECT subscriber_id, count(*) FROM delivery_logs GROUP BY subscriber_id");
        while (scan.next())
            if (Row* r = slot(scan.integer(0)))
                r->emails = scan.integer(1);
    }

    const bool opens = needs.openCount || needs.lastOpen;
    const bool clicks = needs.clickCount || needs.lastClick;
    if (opens || clicks) {
        const QString openType = toString(EmailEventType::OPEN);
        const QString clickType = toString(EmailEventType::CLICK);
        // One sequential pass: the "+" keeps the planner off index lookups, which cost more than the scan when a
        // large share of the rows qualifies. Counts alone are read from the (subscriber, type) index, a fraction
        // of the table's pages; the latest times need the table.
        const bool withLatest = needs.lastOpen || needs.lastClick;
        const std::string sql = std::string("SELECT subscriber_id, event_type = ?") +
                                (withLatest ? ", event_timestamp" : "") +
                                " FROM email_events WHERE +subscriber_id IS NOT NULL AND +event_type IN (?, ?)";
        RawScan scan(session, sql.c_str());
        scan.bind(1, openType);
        // When only one type is wanted it fills both places of the IN list, so the SQL text stays
        // the same and rows of the other type are left out.
        scan.bind(2, opens ? openType : clickType);
        scan.bind(3, clicks ? clickType : openType);
        while (scan.next()) {
            Row* r = slot(scan.integer(0));
            if (!r)
                continue;
            const bool isOpen = scan.integer(1) != 0;
            ++(isOpen ? r->opens : r->clicks);
            if (withLatest) {
                int n = 0;
                const char* t = scan.text(2, n);
                (isOpen ? r->lastOpen : r->lastClick).keep(t, n);
            }
        }
    }
}

// Finds the row to write to. The hash creates a zeroed row for a new id, and a later insertion may
// move it, so the pointer is to be used before the next call.
EngagementSnapshot::Row* EngagementSnapshot::slot(qint64 subscriber_id) {
    if (m_useDense)
        // An id above the largest subscriber's belongs to nobody who is evaluated.
        return subscriber_id >= 0 && size_t(subscriber_id) < m_dense.size() ? &m_dense[size_t(subscriber_id)] : nullptr;
    return &m_sparse[subscriber_id];
}

// Unlike slot, this never inserts, so lookups leave the snapshot unchanged.
const EngagementSnapshot::Row* EngagementSnapshot::row(qint64 subscriber_id) const {
    if (m_useDense)
        return subscriber_id >= 0 && size_t(subscriber_id) < m_dense.size() ? &m_dense[size_t(subscriber_id)] : nullptr;
    auto it = m_sparse.constFind(subscriber_id);
    return it == m_sparse.constEnd() ? nullptr : &it.value();
}

qint64 EngagementSnapshot::total_emails(qint64 subscriber_id) const {
    const Row* r = row(subscriber_id);
    return r ? r->emails : 0;
}

qint64 EngagementSnapshot::total_events(qint64 subscriber_id, EmailEventType type) const {
    const Row* r = row(subscriber_id);
    if (!r)
        return 0;
    // Types other than open and click are not collected and read as 0.
    return type == EmailEventType::OPEN ? r->opens : type == EmailEventType::CLICK ? r->clicks : 0;
}

OptDateTime EngagementSnapshot::last_email_date(qint64 subscriber_id) const {
    const Row* r = row(subscriber_id);
    return r ? r->lastEmail.value() : std::nullopt;
}

OptDateTime EngagementSnapshot::last_event_date(qint64 subscriber_id, EmailEventType type) const {
    const Row* r = row(subscriber_id);
    if (!r)
        return std::nullopt;
    return type == EmailEventType::OPEN    ? r->lastOpen.value()
           : type == EmailEventType::CLICK ? r->lastClick.value()
                                           : std::nullopt;
}

} // namespace vonnel
