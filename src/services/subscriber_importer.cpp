#include "services/subscriber_importer.h"

#include "models/subscriber.h"
#include "models/subscriber_name.h"
#include "models/tag_text.h"
#include "repositories/base_repository.h"
#include "repositories/subscriber_repository.h"
#include "repositories/tag_repository.h"
#include "services/import_tag_cells.h"
#include "services/subscription_status.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.subscriber_importer");
    return l;
}

// The search index is rebuilt rather than updated row by row when a file brings at least this many rows and at
// least 1/BULK_SHARE of the rows already stored: below that the rebuild costs more than it saves.
constexpr int BULK_ROWS = 10000;
constexpr qint64 BULK_SHARE = 8;

// The import's INSERT, prepared once and bound from UTF-8 held for the step. It writes what
// BaseRepository<Subscriber>::insertRecord writes and fails the way Session does; the generic path's per-row
// statement lookup and value copies are a large share of a big import's time.
class SubscriberInsert {
public:
    explicit SubscriberInsert(Session& session) : m_session(session) {
        const int rc = sqlite3_prepare_v2(session.handle(),
                                          "INSERT INTO subscribers (email, name, tags, consent_given, consent_date, "
                                          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                          -1, &m_stmt, nullptr);
        if (rc != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(session.handle());
            sqlite3_finalize(m_stmt);
            throw DatabaseError("prepare: " + message, rc, message);
        }
    }
    ~SubscriberInsert() { sqlite3_finalize(m_stmt); }
    SubscriberInsert(const SubscriberInsert&) = delete;
    SubscriberInsert& operator=(const SubscriberInsert&) = delete;

    // The subscriber's column text, made ready where the record is read.
    struct Text {
        QByteArray email;
        QByteArray name;
        QByteArray tags;
        QByteArray consentDate;

        explicit Text(const Subscriber& subscriber)
            : email(subscriber.email().toUtf8()), name(subscriber.name() ? subscriber.name()->toUtf8() : QByteArray()),
              tags(subscriber.tags() ? subscriber.tags()->toUtf8() : QByteArray()),
              consentDate(subscriber.consent_date() ? subscriber.consent_date()->toDbString().toLatin1()
                                                    : QByteArray()) {}
        Text() = default;
    };

    void insert(Subscriber& subscriber, const Text& text) {
        // Two readings of the clock, created_at first.
        const DateTime created = DateTime::now();
        const DateTime updated = DateTime::now();
        const QByteArray createdAt = created.toDbString().toLatin1();
        const QByteArray updatedAt = updated.toDbString().toLatin1();
        m_session.begin();
        bindText(1, text.email);
        bindOptText(2, subscriber.name().has_value(), text.name);
        bindOptText(3, subscriber.tags().has_value(), text.tags);
        sqlite3_bind_int(m_stmt, 4, subscriber.consent_given() ? 1 : 0);
        bindOptText(5, subscriber.consent_date().has_value(), text.consentDate);
        bindText(6, createdAt);
        bindText(7, updatedAt);
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        if (rc != SQLITE_DONE) {
            const std::string message = sqlite3_errmsg(m_session.handle());
            if ((rc & 0xff) == SQLITE_CONSTRAINT)
                throw IntegrityError(message, rc);
            throw DatabaseError("exec: " + message, rc, message);
        }
        subscriber.id = sqlite3_last_insert_rowid(m_session.handle());
        subscriber.created_at = created;
        subscriber.updated_at = updated;
    }

private:
    // Bound without a copy: the bytes live until the step is done, and the bindings are cleared right after it.
    void bindText(int index, const QByteArray& text) {
        sqlite3_bind_text(m_stmt, index, text.constData(), int(text.size()), SQLITE_STATIC);
    }
    void bindOptText(int index, bool present, const QByteArray& text) {
        if (present)
            bindText(index, text);
        else
            sqlite3_bind_null(m_stmt, index);
    }

    Session& m_session;
    sqlite3_stmt* m_stmt = nullptr;
};

// A time column (MailChimp's OPTIN_TIME, CONFIRM_TIME, and their kin) gives consent by holding anything at all.
bool isConsentTimeHeader(const QString& header) {
    return SubscriptionStatus::is_consent_time_header(header);
}

// One record read and checked, ready for its INSERT, or what became of it before that.
struct ReadyRow {
    enum class Kind { EMPTY, STORE, INVALID, FAILED };
    int row = 0;
    Kind kind = Kind::EMPTY;
    // What the row's cells could not give as they stand; reported only when the row is stored.
    std::optional<QString> unreadConsent;
    std::optional<QString> unreadConsentDate;
    std::optional<QString> noConsentReason; // why a row is stored without consent
    std::vector<TagText::Refused> refusedTags;
    std::vector<std::pair<QString, QString>> storedTags; // each tag the row is stored with, and its key
    bool undatedConsent = false; // a consent date column left empty on a consenting row
    bool left = false;           // the file says the person left
    bool saidNo = false;         // the file says no
    bool saidYes = false;        // the file says yes
    std::optional<QString> addressFrom; // the heading of the column the address was taken from, not the mapped one
    bool byAssumption = false;
    std::vector<int> consentEntries; // the consent table's entry of each of its columns
    std::optional<QString> extraAddresses;
    QStringList systemGroups;
    std::optional<QString> cutName;
    QString rawEmail;
    QString address;
    QString message; // why an INVALID or FAILED row was refused
    Subscriber subscriber;
    SubscriberInsert::Text text; // the subscriber's column text for the INSERT
};

// Reads and checks records on a thread of its own, a batch ahead of the caller's INSERTs: reading and checking a
// row costs a good part of what storing it does. Nothing here touches the database. What the reading throws
// reaches next() after the rows read before it.
class ReadAhead {
public:
    // Fills the row and returns true, or returns false at the end.
    using Read = std::function<bool(ReadyRow&)>;

    explicit ReadAhead(Read read) : m_read(std::move(read)), m_thread([this] { run(); }) {}
    ~ReadAhead() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next batch in file order; false at the end. The batch given back is freed on the reading thread: freeing
    // memory another thread took costs the caller about as much as an INSERT's own work.
    bool next(std::vector<ReadyRow>& batch) {
        std::unique_lock lock(m_mutex);
        if (!batch.empty())
            m_spent.push_back(std::exchange(batch, {}));
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_done; });
        if (!m_ready.empty()) {
            batch = std::move(m_ready.front());
            m_ready.pop_front();
            m_changed.notify_all();
            return true;
        }
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
        return false;
    }

private:
    static constexpr size_t BATCH = 256;
    static constexpr size_t BATCHES_AHEAD = 16;

    void run() noexcept {
        std::exception_ptr error;
        try {
            std::vector<ReadyRow> batch;
            bool more = true;
            while (more) {
                ReadyRow ready;
                try {
                    more = m_read(ready);
                } catch (...) {
                    error = std::current_exception();
                    more = false;
                }
                if (more)
                    batch.push_back(std::move(ready));
                if (batch.size() < BATCH && more)
                    continue;
                std::deque<std::vector<ReadyRow>> spent;
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_ready.size() < BATCHES_AHEAD || m_stop; });
                if (m_stop)
                    return;
                if (!batch.empty())
                    m_ready.push_back(std::exchange(batch, {}));
                spent.swap(m_spent);
                m_changed.notify_all();
                lock.unlock();
                spent.clear();
            }
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_error = error;
        }
        m_changed.notify_all();
    }

    Read m_read;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<ReadyRow>> m_ready;
    std::deque<std::vector<ReadyRow>> m_spent; // given back by next(), freed here
    bool m_done = false;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread; // last: it starts reading as soon as it is made
};

} // namespace

QString toString(SubscriberField f) {
    switch (f) {
    case SubscriberField::SKIP:
        return QStringLiteral("skip");
    case SubscriberField::EMAIL:
        return QStringLiteral("email");
    case SubscriberField::NAME:
        return QStringLiteral("name");
    case SubscriberField::FIRST_NAME:
        return QStringLiteral("first_name");
    case SubscriberField::LAST_NAME:
        return QStringLiteral("last_name");
    case SubscriberField::TAGS:
        return QStringLiteral("tags");
    case SubscriberField::CONSENT:
        return QStringLiteral("consent");
    case SubscriberField::CONSENT_DATE:
        return QStringLiteral("consent_date");
    case SubscriberField::MIDDLE_NAME:
        return QStringLiteral("middle_name");
    }
    return {};
}

const QList<QPair<QString, SubscriberField>>& MAILCHIMP_MAPPINGS() {
    static const QList<QPair<QString, SubscriberField>> mappings{
        {QStringLiteral("email address"), SubscriberField::EMAIL},
        {QStringLiteral("email"), SubscriberField::EMAIL},
        {QStringLiteral("first name"), SubscriberField::FIRST_NAME},
        {QStringLiteral("first_name"), SubscriberField::FIRST_NAME},
        {QStringLiteral("fname"), SubscriberField::FIRST_NAME},
        {QStringLiteral("last name"), SubscriberField::LAST_NAME},
        {QStringLiteral("last_name"), SubscriberField::LAST_NAME},
        {QStringLiteral("lname"), SubscriberField::LAST_NAME},
        {QStringLiteral("given name"), SubscriberField::FIRST_NAME},
        {QStringLiteral("middle name"), SubscriberField::MIDDLE_NAME},
        {QStringLiteral("middle_name"), SubscriberField::MIDDLE_NAME},
        {QStringLiteral("additional name"), SubscriberField::MIDDLE_NAME},
        {QStringLiteral("family name"), SubscriberField::LAST_NAME},
        {QStringLiteral("name"), SubscriberField::NAME},
        {QStringLiteral("full name"), SubscriberField::NAME},
        {QStringLiteral("fullname"), SubscriberField::NAME},
        {QStringLiteral("tags"), SubscriberField::TAGS},
        {QStringLiteral("tag"), SubscriberField::TAGS},
        {QStringLiteral("labels"), SubscriberField::TAGS},
        {QStringLiteral("groups"), SubscriberField::TAGS},
        {QStringLiteral("group membership"), SubscriberField::TAGS},
        {QStringLiteral("categories"), SubscriberField::TAGS},
        {QStringLiteral("optin_time"), SubscriberField::CONSENT},
        {QStringLiteral("confirm_time"), SubscriberField::CONSENT},
        {QStringLiteral("consent"), SubscriberField::CONSENT},
        {QStringLiteral("subscribed"), SubscriberField::CONSENT},
        {QStringLiteral("consent_date"), SubscriberField::CONSENT_DATE}, // as the export writes it
    };
    return mappings;
}

namespace {

// Name headings of other languages and of web forms, read after the MailChimp ones.
const QList<QPair<QString, SubscriberField>>& nameHeadings() {
    static const QList<QPair<QString, SubscriberField>> names = [] {
        QList<QPair<QString, SubscriberField>> out;
        const std::pair<const char*, SubscriberField> groups[] = {
            {"first|given|imi\u0119|imie|f\u00f6rnamn|fornamn|ad|ad\u0131|nome|\u03cc\u03bd\u03bf\u03bc\u03b1|vorname|"
             "pr\u00e9nom|prenom|nombre|voornaam|etunimi|fornavn|keresztn\u00e9v|jm\u00e9no|\u0438\u043c\u044f|\u540d",
             SubscriberField::FIRST_NAME},
            {"last|surname|nazwisko|efternamn|soyad|soyad\u0131|cognome|\u03b5\u03c0\u03ce\u03bd\u03c5\u03bc\u03bf|"
             "nachname|nom|apellido|apellidos|sobrenome|achternaam|sukunimi|etternavn|efternavn|vezet\u00e9kn\u00e9v|"
             "p\u0159\u00edjmen\u00ed|\u0444\u0430\u043c\u0438\u043b\u0438\u044f|\u59d3",
             SubscriberField::LAST_NAME},
            {"your name|contact name|display name|\u0627\u0644\u0627\u0633\u0645|\u0627\u0633\u0645|\u6c0f\u540d|"
             "\u540d\u524d|\u304a\u540d\u524d|\u59d3\u540d|nome completo|nombre completo|vollst\u00e4ndiger name|"
             "imi\u0119 i nazwisko|ad soyad|\u03bf\u03bd\u03bf\u03bc\u03b1\u03c4\u03b5\u03c0\u03ce\u03bd\u03c5\u03bc\u03bf|"
             "\u0444\u0438\u043e|\u05e9\u05dd|\u05e9\u05dd \u05de\u05dc\u05d0|nom complet|naam|namn|navn|nimi",
             SubscriberField::NAME},
        };
        for (const auto& [words, field] : groups)
            for (const QString& w : QString::fromUtf8(words).split(QLatin1Char('|')))
                out.append({w, field});
        return out;
    }();
    return names;
}

} // namespace

SubscriberField mailchimp_field_for(const QString& header) {
    const QString key = header.trimmed().toLower();
    for (const auto& [name, field] : MAILCHIMP_MAPPINGS())
        if (name == key)
            return field;
    for (const auto& [name, field] : nameHeadings())
        if (name == key)
            return field;
    return SubscriberField::SKIP;
}

QList<SubscriberField> preset_fields(const QStringList& headers) {
    const bool withStatus = std::any_of(headers.begin(), headers.end(), &SubscriptionStatus::is_status_header);
    QList<SubscriberField> fields;
    for (const QString& header : headers) {
        SubscriberField field = mailchimp_field_for(header);
        if (withStatus && SubscriptionStatus::is_status_header(header))
            field = SubscriberField::CONSENT;
        else if (withStatus && SubscriptionStatus::is_consent_time_header(header))
            field = SubscriberField::CONSENT_DATE;
        fields << field;
    }
    return fields;
}

QList<SubscriberField> preset_fields(const QStringList& headers, const ImportFileProfile& profile) {
    QList<SubscriberField> fields = preset_fields(headers);
    // Headings differ from tool to tool and language to language ("E-mail 1 - Value", "E-mail Address",
    // "Endereço de e-mail"); the cells do not.
    const int byCells = profile.address_column();
    const int byHeading = int(fields.indexOf(SubscriberField::EMAIL));
    if (byCells >= 0 && (byHeading < 0 || profile.column(byHeading).address_cells == 0)) {
        if (byHeading >= 0)
            fields[byHeading] = SubscriberField::SKIP;
        fields[byCells] = SubscriberField::EMAIL;
    }
    return fields;
}

ImportResult SubscriberImporter::import_records(Session& session, const std::vector<QStringList>& records,
                                                const std::vector<ColumnMapping>& mappings, bool assume_consent,
                                                const Progress& progress) {
    ImportSetup setup;
    setup.mappings = mappings;
    setup.assume_consent = assume_consent;
    return import_records(session, records, std::move(setup), progress);
}

ImportResult SubscriberImporter::import_records(Session& session, const std::vector<QStringList>& records,
                                                ImportSetup setup, const Progress& progress) {
    if (!setup.profile) {
        setup.profile.emplace(int(setup.headers.size()));
        for (const QStringList& record : records)
            setup.profile->add(record);
    }
    size_t next = 0;
    return import_stream(
        session,
        [&](QStringList& record) {
            if (next >= records.size())
                return false;
            record = records[next++];
            return true;
        },
        int(records.size()), setup, progress);
}

ImportResult SubscriberImporter::import_stream(Session& session, const RecordSource& next_record, int expected_total,
                                               const std::vector<ColumnMapping>& mappings, bool assume_consent,
                                               const Progress& progress) {
    ImportSetup setup;
    setup.mappings = mappings;
    setup.assume_consent = assume_consent;
    return import_stream(session, next_record, expected_total, setup, progress);
}

ImportResult SubscriberImporter::import_stream(Session& session, const RecordSource& next_record, int expected_total,
                                               const ImportSetup& setup, const Progress& progress) {
    ImportResult result;
    const bool assume_consent = setup.assume_consent;
    // Every column of the file takes part, mapped or not: one that speaks of consent is read whoever calls.
    std::vector<ColumnMapping> mappings = setup.mappings;
    for (int i = 0; i < setup.headers.size(); ++i)
        if (std::none_of(mappings.begin(), mappings.end(), [i](const ColumnMapping& m) { return m.column == i; }))
            mappings.push_back({i, setup.headers[i], SubscriberField::SKIP});
    const ImportFileProfile noProfile;
    const ImportFileProfile& profile = setup.profile ? *setup.profile : noProfile;
    const ConsentValueTable consentTable =
        ConsentValueTable::build(setup.headers, mappings, profile, setup.consent_choices);
    result.consent_table = consentTable.columns();
    for (ConsentColumn& c : result.consent_table)
        for (ConsentValue& v : c.values)
            v.rows = 0;

    // The last column in file order wins when several carry one field.
    std::optional<ColumnMapping> email, name, first, middle, last, tags;
    // Dates from every consent date column and every consent time column, the last filled one in file order
    // giving it.
    std::vector<ColumnMapping> dateColumns;
    for (const ColumnMapping& m : mappings) {
        if (m.field == SubscriberField::CONSENT_DATE || isConsentTimeHeader(m.header))
            dateColumns.push_back(m);
        switch (m.field) {
        case SubscriberField::EMAIL:
            email = m;
            break;
        case SubscriberField::NAME:
            name = m;
            break;
        case SubscriberField::FIRST_NAME:
            first = m;
            break;
        case SubscriberField::MIDDLE_NAME:
            middle = m;
            break;
        case SubscriberField::LAST_NAME:
            last = m;
            break;
        case SubscriberField::TAGS:
            tags = m;
            break;
        case SubscriberField::CONSENT:
        case SubscriberField::CONSENT_DATE:
        case SubscriberField::SKIP:
            break;
        }
    }
    if (!email)
        throw InvalidArgument(QStringLiteral("No email column mapped"));
    std::sort(dateColumns.begin(), dateColumns.end(),
              [](const ColumnMapping& a, const ColumnMapping& b) { return a.column < b.column; });
    // The order of the dates, where the user did not say it: as their values prove it.
    DateOrder dateOrder = setup.date_order;
    if (dateOrder == DateOrder::UNKNOWN) {
        ImportDateReading::Evidence evidence;
        for (const ColumnMapping& m : dateColumns) {
            const ImportDateReading::Evidence& e = profile.column(m.column).dates;
            evidence.ambiguous += e.ambiguous;
            evidence.day_first += e.day_first;
            evidence.month_first += e.month_first;
        }
        dateOrder = ImportDateReading::proven(evidence);
    }
    result.date_order = dateOrder;
    const QString tagSeparator = !setup.tag_separator.isEmpty() ? setup.tag_separator
                                 : tags ? ImportTagCells::separator_of(profile, tags->column)
                                        : QStringLiteral(",");
    result.tag_separator = tagSeparator;
    const ConsentColumn* decider = consentTable.deciding_column();
    result.name_mapped = name || first || middle || last;
    // The other columns whose cells hold addresses, in the file's order.
    std::vector<ColumnMapping> otherAddressColumns;
    for (int c = 0; c < profile.column_count(); ++c)
        if (c != email->column && profile.column(c).address_cells > 0)
            otherAddressColumns.push_back({c, setup.headers.value(c), SubscriberField::SKIP});

    auto cell = [](const QStringList& record, const std::optional<ColumnMapping>& m) {
        return m && m->column < record.size() ? record[m->column] : QString();
    };
    // Stored in any letter case.
    const SubscriberRepository::AddressLookup storedAddresses(session);
    auto stored = [&storedAddresses](const QString& address) { return storedAddresses.contains(address); };

    session.begin();
    // A large file's addresses come in no order, and putting them one by one into the search index costs several
    // times what building that index afresh at the end does. Both happen inside the import's transaction, so an
    // import that is rolled back keeps the old index.
    bool rebuildSearchIndex = false;
    if (expected_total >= BULK_ROWS) {
        const qint64 stored = session.scalarInt("SELECT count(*) FROM subscribers").value_or(0);
        rebuildSearchIndex = qint64(expected_total) * BULK_SHARE >= stored;
    }
    if (rebuildSearchIndex)
        session.execScript(Subscriber::DROP_SEARCH_INDEX_SQL);
    // With SQL echo on, every INSERT goes through the session, which logs it.
    std::optional<SubscriberInsert> insert;
    if (!session.engine()->echo())
        insert.emplace(session);
    ReadAhead reader([&, record = QStringList(), i = 0](ReadyRow& ready) mutable {
        if (!next_record(record))
            return false;
        ready.row = i + 2;
        ++i;
        ready.rawEmail = cell(record, email);
        ready.address = ready.rawEmail.trimmed().toLower();
        // A cell of several addresses (a contacts export's "a@x ::: b@y"): the first is the person's.
        // Two addresses need two "@": the split is left to the cells that have them.
        if (ready.address.count(QLatin1Char('@')) > 1 && ImportFileProfile::holds_address(ready.address)) {
            static const QRegularExpression between(QStringLiteral("\\s*:::\\s*|[\\s,;]+"));
            QStringList pieces = ready.address.split(between, Qt::SkipEmptyParts);
            if (std::count_if(pieces.begin(), pieces.end(), &ImportFileProfile::holds_address) > 1) {
                while (!ImportFileProfile::holds_address(pieces.first()))
                    pieces.removeFirst();
                ready.address = pieces.takeFirst();
                ready.extraAddresses = pieces.join(QStringLiteral(", "));
            }
        }
        // A contact whose address stands in another address column ("Work email" beside the mapped "Home email")
        // is not lost: its first address there is taken, and named.
        for (size_t k = 0; ready.address.isEmpty() && k < otherAddressColumns.size(); ++k) {
            const QString other = cell(record, otherAddressColumns[k]);
            const QStringList found = ImportFileProfile::addresses_in(other);
            if (!found.isEmpty()) {
                ready.address = found.first().toLower();
                ready.rawEmail = other;
                ready.addressFrom = otherAddressColumns[k].header;
            }
        }
        if (ready.address.isEmpty()) {
            ready.kind = ReadyRow::Kind::EMPTY;
            return true;
        }
        std::optional<QString> fullName;
        const QString full = cell(record, name).trimmed();
        if (name && !full.isEmpty()) {
            fullName = full;
        } else if (first || middle || last) {
            QStringList parts{cell(record, first).trimmed(), cell(record, middle).trimmed(),
                              cell(record, last).trimmed()};
            parts.removeAll(QString());
            if (!parts.isEmpty())
                fullName = parts.join(QLatin1Char(' '));
        }
        if (fullName && charCount(*fullName) > SUBSCRIBER_NAME_MAX_LENGTH) {
            ready.cutName = *fullName;
            fullName = leftChars(*fullName, SUBSCRIBER_NAME_MAX_LENGTH).trimmed();
        }
        const ConsentDecision decision = consentTable.decide(record, assume_consent, &ready.consentEntries);
        const bool given = decision.given;
        ready.left = decision.left;
        ready.saidNo = decision.said_no;
        ready.saidYes = decision.said_yes || (given && !decision.by_assumption);
        ready.byAssumption = decision.by_assumption;
        const std::optional<QString> why = decision.reason;
        if (decider) {
            const QString consentCell = cell(record, ColumnMapping{decider->column, decider->header});
            if (!decider->entry(consentCell).known && !consentCell.trimmed().isEmpty())
                ready.unreadConsent = consentCell;
        }
        if (!given)
            ready.noConsentReason = why.value_or(QStringLiteral("no consent"));
        // With a consent date column (a backup's) or consent time columns, the date comes back as it was. A
        // consenting row without a date (an empty cell, no column, or a date that cannot be read or lies ahead) is
        // dated at the import: consent without a date is no consent, and the row would be listed as consenting yet
        // never be a recipient.
        // A time column not mapped as the date dates only the consent it goes with.
        OptDateTime date;
        std::optional<ColumnMapping> consentDate, lastDateColumn;
        for (const ColumnMapping& m : dateColumns) {
            if (!given && m.field != SubscriberField::CONSENT_DATE)
                continue;
            lastDateColumn = m;
            if (!cell(record, m).trimmed().isEmpty())
                consentDate = m;
        }
        if (!consentDate)
            consentDate = lastDateColumn;
        if (consentDate) {
            const QString dateCell = cell(record, consentDate);
            if (!dateCell.trimmed().isEmpty()) {
                date = ImportDateReading::parse(dateCell, dateOrder);
                if (!date || *date > DateTime::now()) {
                    date.reset();
                    if (given)
                        ready.unreadConsentDate = dateCell;
                }
            } else if (given) {
                ready.undatedConsent = true;
            }
        }
        if (given && !date)
            date = DateTime::now();
        try {
            ready.subscriber = Subscriber(ready.address, fullName);
            ready.subscriber.set_consent_given(given);
            ready.subscriber.set_consent_date(date);
            const QString tagCell = cell(record, tags);
            if (tags && !tagCell.isEmpty()) {
                // Each piece read as every road reads a tag; what cannot be a tag is left out and named.
                ImportTagCells::Reading reading = ImportTagCells::read(tagCell, tagSeparator);
                ready.subscriber.set_tags(reading.tags);
                ready.refusedTags = std::move(reading.refused);
                ready.systemGroups = std::move(reading.system_groups);
            }
            for (const QString& tag : ready.subscriber.get_tags())
                ready.storedTags.emplace_back(tag, TagText::key(tag));
            ready.text = SubscriberInsert::Text(ready.subscriber);
            ready.kind = ReadyRow::Kind::STORE;
        } catch (const InvalidArgument& e) {
            ready.kind = ReadyRow::Kind::INVALID;
            ready.message = e.message();
        } catch (const std::exception& e) {
            ready.kind = ReadyRow::Kind::FAILED;
            ready.message = QString::fromUtf8(e.what());
        }
        return true;
    });

    // A row refused for a reason the file does not show is logged as well.
    auto refuse = [&result](int row, const QString& rawEmail, const QString& message) {
        logger()->error("Import error at row {}: {}", row, message);
        result.errors.push_back({row, rawEmail, message});
    };
    SubscriberRepository subscribers(session);
    // A stored person the file says left, or says no for, has that consent withdrawn; a file never gives consent
    // back to one stored without it.
    auto duplicate = [&](const ReadyRow& ready) {
        result.duplicates.push_back({ready.row, ready.address});
        ++result.skipped;
        if (!ready.left && !ready.saidNo && !ready.saidYes)
            return;
        std::vector<Subscriber> holders = storedAddresses.holders(ready.address);
        if (ready.saidYes && !ready.left && !ready.saidNo) {
            if (!holders.empty() && std::none_of(holders.begin(), holders.end(),
                                                 [](const Subscriber& h) { return h.consent_given(); }))
                ++result.kept_without_consent;
            return;
        }
        bool withdrew = false;
        for (Subscriber& holder : holders)
            if (holder.consent_given()) {
                holder.revoke_consent();
                subscribers.update(holder);
                withdrew = true;
            }
        if (withdrew)
            ++(ready.left ? result.withdrawn : result.withdrawn_said_no);
    };
    int i = 0;
    QStringList importedTags; // first-seen spelling of each, compared ignoring case
    QSet<QString> importedTagKeys;
    std::vector<ReadyRow> batch;
    while (reader.next(batch)) {
        for (ReadyRow& ready : batch) {
            ++i;
            const int row = ready.row;
            const QString& rawEmail = ready.rawEmail;
            const QString& address = ready.address;
            switch (ready.kind) {
            case ReadyRow::Kind::EMPTY:
                ++result.skipped;
                result.no_address.push_back({row, rawEmail, QString()});
                break;
            case ReadyRow::Kind::INVALID:
                // A stored address counts as a duplicate even when it would no longer pass validation.
                if (stored(address)) {
                    duplicate(ready);
                } else {
                    result.errors.push_back({row, rawEmail, ready.message});
                }
                break;
            case ReadyRow::Kind::FAILED:
                refuse(row, rawEmail, ready.message);
                break;
            case ReadyRow::Kind::STORE:
                if (storedAddresses.stored_with_capitals(address)) {
                    duplicate(ready);
                    break;
                }
                try {
                    if (insert)
                        insert->insert(ready.subscriber, ready.text);
                    else
                        BaseRepository<Subscriber>::insertRecord(session, ready.subscriber);
                    ++result.imported;
                    for (const auto& [tag, key] : ready.storedTags)
                        if (!importedTagKeys.contains(key)) {
                            importedTagKeys.insert(key);
                            importedTags << tag;
                        }
                    for (const TagText::Refused& refused : ready.refusedTags)
                        result.refused_tags.push_back({row, refused.piece, refused.reason});
                    if (ready.noConsentReason) {
                        auto it =
                            std::find_if(result.without_consent.begin(), result.without_consent.end(),
                                         [&](const ImportNoConsent& c) { return c.reason == *ready.noConsentReason; });
                        if (it == result.without_consent.end())
                            result.without_consent.push_back({*ready.noConsentReason, 1});
                        else
                            ++it->count;
                    }
                    if (ready.byAssumption)
                        ++result.by_assumption;
                    for (size_t c = 0; c < ready.consentEntries.size() && c < result.consent_table.size(); ++c)
                        if (const int e = ready.consentEntries[c]; e >= 0)
                            ++result.consent_table[c].values[size_t(e)].rows;
                    if (ready.extraAddresses)
                        result.extra_addresses.push_back({row, *ready.extraAddresses});
                    if (ready.addressFrom)
                        result.address_from_other_column.push_back({row, ready.address, *ready.addressFrom});
                    for (const QString& group : ready.systemGroups) {
                        auto it = std::find_if(result.system_groups.begin(), result.system_groups.end(),
                                               [&](const QPair<QString, int>& g) { return g.first == group; });
                        if (it == result.system_groups.end())
                            result.system_groups.append({group, 1});
                        else
                            ++it->second;
                    }
                    if (ready.unreadConsent)
                        result.unread_consent.push_back({row, *ready.unreadConsent});
                    if (ready.unreadConsentDate)
                        result.unread_consent_dates.push_back({row, *ready.unreadConsentDate});
                    if (ready.undatedConsent)
                        ++result.undated_consent;
                    if (ready.cutName)
                        result.cut_names.push_back({row, *ready.cutName});
                } catch (const IntegrityError& e) {
                    if ((e.code() == SQLITE_CONSTRAINT_UNIQUE || e.code() == SQLITE_CONSTRAINT_PRIMARYKEY) &&
                        stored(address)) {
                        duplicate(ready);
                    } else {
                        refuse(row, rawEmail, QString::fromUtf8(e.what()));
                    }
                } catch (const DatabaseError& e) {
                    // SQLITE_FULL, I/O errors and the like can undo the whole transaction: nothing after them
                    // could be kept, so the import fails as a whole.
                    if (!session.inTransaction())
                        throw;
                    refuse(row, rawEmail, QString::fromUtf8(e.what()));
                } catch (const std::exception& e) {
                    refuse(row, rawEmail, QString::fromUtf8(e.what()));
                }
                break;
            }
            if (progress)
                progress(i, std::max(i, expected_total));
        }
    }
    insert.reset();
    // The imported tags join the master list with their counts, as every other road's do.
    TagRepository(session).keep_in_step(importedTags);
    if (rebuildSearchIndex) {
        // The sort behind the build takes as much memory as the page cache may hold; a small cache for the build
        // keeps the import's peak where the inserts put it.
        const qint64 cache = session.scalarInt("PRAGMA cache_size").value_or(-2000);
        session.execScript("PRAGMA cache_size=-2048");
        session.execScript(Subscriber::SEARCH_INDEX_SQL);
        session.execScript(QByteArray("PRAGMA cache_size=" + QByteArray::number(cache)).constData());
    }
    result.total_rows = i;
    return result;
}

} // namespace vonnel
