#include "models/subscriber.h"
#include "models/tag_text.h"
#include "repositories/subscriber_repository.h"
#include "services/subscriber_csv_file.h"
#include "services/subscriber_importer.h"
#include "support/csv_files.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

std::vector<ColumnMapping> mapAll(const QStringList& headers) {
    std::vector<ColumnMapping> out;
    for (int i = 0; i < headers.size(); ++i)
        out.push_back({i, headers[i], mailchimp_field_for(headers[i])});
    return out;
}

QStringList L(std::initializer_list<const char*> cells) {
    QStringList out;
    for (const char* c : cells)
        out << QString::fromUtf8(c);
    return out;
}

// How the search index is defined, or empty when it is missing.
QString searchIndexSql(Session& s) {
    auto q = s.query("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'ix_subscribers_search'");
    return q.next() ? q.toText(0) : QString();
}

// A file large enough that the import rebuilds the search index: person0..personN-1 with names, and at fixed rows a
// repeat of an earlier address, an address already stored and one that does not validate.
constexpr int BIG = 12000;
SubscriberImporter::RecordSource bigFile(int& next, int throwAt = -1) {
    return [&next, throwAt](QStringList& record) {
        if (next >= BIG)
            return false;
        if (next == throwAt)
            throw CsvLoadError(u"A quoted field that begins on line %1 is never closed"_s.arg(next + 2));
        const int n = next++;
        QString email = u"person%1@example.org"_s.arg(n);
        if (n == 5000)
            email = u" PERSON17@example.org"_s; // row 5002 repeats row 19
        else if (n == 7000)
            email = u"stored@example.org"_s;
        else if (n == 9000)
            email = u"broken-at-example.org"_s;
        record = QStringList{email, u"Person %1"_s.arg(n)};
        return true;
    };
}

// Every column of the file, mapped as the fields say (SKIP for the others), as the wizard's worker hands them over.
std::vector<ColumnMapping> mapAs(const QStringList& headers, const QList<SubscriberField>& fields) {
    std::vector<ColumnMapping> out;
    for (int i = 0; i < headers.size(); ++i)
        out.push_back({i, headers[i], fields.value(i, SubscriberField::SKIP)});
    return out;
}

// The mappings a user may import a newsletter service's export with: what the wizard offered before (the status
// skipped, both time columns as consent), what it offers now, the address alone, and the status taken as tags.
QList<QPair<QString, std::vector<ColumnMapping>>> everyMapping(const QStringList& headers) {
    QList<SubscriberField> old, alone, asTags;
    for (const QString& h : headers) {
        old << mailchimp_field_for(h);
        alone << (mailchimp_field_for(h) == SubscriberField::EMAIL ? SubscriberField::EMAIL : SubscriberField::SKIP);
        asTags << (mailchimp_field_for(h) == SubscriberField::SKIP ? SubscriberField::TAGS : mailchimp_field_for(h));
    }
    return {{u"offered before"_s, mapAs(headers, old)},
            {u"offered now"_s, mapAs(headers, preset_fields(headers))},
            {u"address only"_s, mapAs(headers, alone)},
            {u"other columns as tags"_s, mapAs(headers, asTags)}};
}

// A file of tests/data/csv/seen read as the wizard reads it: its profile counted, the preset mapping, then the
// fields the user set ("Header=field" by toString's names).
ImportSetup seenFile(const char* name, const QStringList& set, std::vector<QStringList>& records) {
    const SubscriberCsvFile file = SubscriberCsvFile::load(test::csvFixture((QByteArray("seen/") + name).constData()));
    records = file.records;
    ImportSetup setup;
    setup.headers = file.headers;
    setup.profile.emplace(int(file.headers.size()));
    for (const QStringList& r : records)
        setup.profile->add(r);
    QList<SubscriberField> fields = preset_fields(file.headers, *setup.profile);
    for (const QString& pair : set) {
        const QString header = pair.section(u'=', 0, 0), field = pair.section(u'=', 1);
        for (SubscriberField f : {SubscriberField::SKIP, SubscriberField::EMAIL, SubscriberField::NAME,
                                  SubscriberField::FIRST_NAME, SubscriberField::MIDDLE_NAME, SubscriberField::LAST_NAME,
                                  SubscriberField::TAGS, SubscriberField::CONSENT, SubscriberField::CONSENT_DATE})
            if (toString(f) == field)
                fields[file.headers.indexOf(header)] = f;
    }
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i] != SubscriberField::SKIP)
            setup.mappings.push_back({i, file.headers[i], fields[i]});
    return setup;
}

// Every stored row as "address:consent_given:consent date or -:name or -:tags or -", in address order.
QStringList storedRows(Session& s) {
    QStringList out;
    auto q = s.query("SELECT email, consent_given, consent_date, name, tags FROM subscribers ORDER BY email");
    while (q.next())
        out << u"%1:%2:%3:%4:%5"_s.arg(q.toText(0))
                   .arg(q.toInt(1))
                   .arg(q.isNull(2) ? u"-"_s : q.toText(2).left(10), q.isNull(3) ? u"-"_s : q.toText(3),
                        q.isNull(4) ? u"-"_s : q.toText(4));
    return out;
}

} // namespace

class TestSubscriberImporter : public QObject {
    Q_OBJECT

private slots:
    void recognisesColumnNames_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("field");
        QTest::newRow("Email Address") << u"  Email Address "_s << int(SubscriberField::EMAIL);
        QTest::newRow("FNAME") << u"FNAME"_s << int(SubscriberField::FIRST_NAME);
        QTest::newRow("Last Name") << u"Last Name"_s << int(SubscriberField::LAST_NAME);
        QTest::newRow("fullname") << u"fullname"_s << int(SubscriberField::NAME);
        QTest::newRow("groups") << u"Groups"_s << int(SubscriberField::TAGS);
        QTest::newRow("CONFIRM_TIME") << u"CONFIRM_TIME"_s << int(SubscriberField::CONSENT);
        QTest::newRow("export's date column") << u"consent_date"_s << int(SubscriberField::CONSENT_DATE);
    }
    void recognisesColumnNames() {
        QFETCH(QString, header);
        QFETCH(int, field);
        QCOMPARE(int(mailchimp_field_for(header)), field);
        QCOMPARE(MAILCHIMP_MAPPINGS().size(), 27);
    }

    // One cell of a column mapped to Consent, read by the importer's one rule: what it gives, and whether the
    // program knew the value (an unknown one is no consent and is put before the user).
    void readsConsentCells_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("known"); // false: nothing said what it means, the mapping page asks
        QTest::newRow("YES with trailing space") << u"consent"_s << u"YES "_s << true << true;
        QTest::newRow("subscribed") << u"Subscribed"_s << u"subscribed"_s << true << true;
        QTest::newRow("no") << u"consent"_s << u"no"_s << false << true;
        QTest::newRow("FALSE") << u"consent"_s << u"FALSE"_s << false << true;
        QTest::newRow("unsubscribed") << u"consent"_s << u" Unsubscribed"_s << false << true;
        QTest::newRow("empty: no consent, whatever the box") << u"consent"_s << QString() << false << false;
        QTest::newRow("spaces only") << u"consent"_s << u"   "_s << false << false;
        QTest::newRow("Y") << u"consent"_s << u"Y"_s << true << true;
        QTest::newRow("oui") << u"consent"_s << u"oui"_s << true << true;
        QTest::newRow("Ja") << u"consent"_s << u"Ja"_s << true << true;
        QTest::newRow("a word nobody knows") << u"consent"_s << u"vielleicht"_s << false << false;
        QTest::newRow("date in optin_time") << u"OPTIN_TIME"_s << u"2024-01-02 10:00:00"_s << true << true;
        QTest::newRow("date elsewhere") << u"consent"_s << u"2024-01-02"_s << false << false;
    }
    void readsConsentCells() {
        QFETCH(QString, header);
        QFETCH(QString, cell);
        QFETCH(bool, consent);
        QFETCH(bool, known);
        const QStringList headers{u"email"_s, header};
        const QStringList record{u"a@example.org"_s, cell};
        ImportFileProfile profile(2);
        profile.add(record);
        const ConsentValueTable table = ConsentValueTable::build(
            headers, {{0, headers[0], SubscriberField::EMAIL}, {1, header, SubscriberField::CONSENT}}, profile);
        QCOMPARE(table.decide(record, true).given, consent);
        QVERIFY(table.deciding_column());
        QCOMPARE(table.deciding_column()->entry(cell).known, known);
    }

    // A consent date column brings each date back as it was; what cannot be read is named, as are cut names and
    // consent cells read as neither yes nor no. Notes speak only of rows that were stored.
    void cellsTakenAsTheyStandOrNamed() {
        test::TempDatabase db;
        auto session = db.session();
        const QString longName = QString(254, QLatin1Char('n')) + QString::fromUtf8("\U0001F600") + u"tail"_s;
        const std::vector<QStringList> records{
            L({"a@example.org", "yes", "2024-03-04 05:06:07", "Ann"}),  // row 2: date as it was
            L({"b@example.org", "no", "2023-01-01 00:00:00", "Bob"}),   // 3: no consent, date kept
            L({"c@example.org", "yes", "", "Cy"}),                      // 4: consent, no date: now, counted
            L({"d@example.org", "yes", "last week", "Di"}),             // 5: unreadable: now, named
            L({"e@example.org", "yes", "2999-01-01 00:00:00", "Eve"}),  // 6: ahead: now, named
            L({"f@example.org", "vielleicht", "", ""}),                 // 7: neither yes nor no
            L({"not-an-address", "vielleicht", "garbage", ""}),         // 8: refused: no notes
        };
        QStringList withLongName = L({"g@example.org", "", "", ""});
        withLongName[3] = longName; // 9: cut to 255 characters, the emoji whole
        std::vector<QStringList> all = records;
        all.push_back(withLongName);
        test::FakeClock clock(DateTime::fromParts(2025, 6, 7, 8, 9, 10));
        const auto r = SubscriberImporter::import_records(
            *session, all, mapAll({u"email"_s, u"consent"_s, u"consent_date"_s, u"name"_s}), true);
        session->commit();
        QCOMPARE(r.imported, 7);
        QCOMPARE(r.unread_consent.size(), size_t(1));
        QCOMPARE(r.unread_consent[0].row, 7);
        QCOMPARE(r.unread_consent[0].value, u"vielleicht"_s);
        QCOMPARE(r.unread_consent_dates.size(), size_t(2));
        QCOMPARE(r.unread_consent_dates[0].row, 5);
        QCOMPARE(r.unread_consent_dates[0].value, u"last week"_s);
        QCOMPARE(r.unread_consent_dates[1].row, 6);
        QCOMPARE(r.cut_names.size(), size_t(1));
        QCOMPARE(r.cut_names[0].row, 9);

        SubscriberRepository repo(*session);
        const auto date = [&](const char* e) { return repo.find_by_email(QString::fromLatin1(e))->consent_date(); };
        QCOMPARE(date("a@example.org"), OptDateTime(DateTime::fromParts(2024, 3, 4, 5, 6, 7)));
        QCOMPARE(date("b@example.org"), OptDateTime(DateTime::fromParts(2023, 1, 1)));
        QVERIFY(!repo.find_by_email(u"b@example.org"_s)->consent_given());
        // Consent without a date would be listed as consenting yet never be a recipient: it is dated at the import.
        QVERIFY(repo.find_by_email(u"c@example.org"_s)->has_consent());
        QCOMPARE(date("c@example.org"), OptDateTime(DateTime::fromParts(2025, 6, 7, 8, 9, 10)));
        QCOMPARE(r.undated_consent, 1); // c; g's empty consent cell is no consent, whatever the box says
        QCOMPARE(repo.count_consented(), 4); // a, c, d, e
        QCOMPARE(date("d@example.org"), OptDateTime(DateTime::fromParts(2025, 6, 7, 8, 9, 10)));
        QCOMPARE(date("e@example.org"), OptDateTime(DateTime::fromParts(2025, 6, 7, 8, 9, 10)));
        QVERIFY(!repo.find_by_email(u"f@example.org"_s)->consent_given());
        QCOMPARE(*repo.find_by_email(u"g@example.org"_s)->name(), longName.left(256)); // 255 characters
    }

    // Every row is taken or refused on its own; the counts say exactly what happened.
    void importsRowByRow() {
        test::TempDatabase db;
        auto session = db.session();
        {
            SubscriberRepository repo(*session);
            Subscriber existing(u"old@example.org"_s);
            repo.create(existing);
            session->commit();
        }
        // A database-level refusal of one row (beyond what the record validates).
        session->execScript("CREATE TRIGGER refuse BEFORE INSERT ON subscribers WHEN NEW.email = 'boom@example.org' "
                            "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
        const QStringList headers{u"Email Address"_s, u"First Name"_s, u"Last Name"_s,   u"Full Name"_s,
                                  u"Tags"_s,          u"optin_time"_s, u"confirm_time"_s};
        const std::vector<QStringList> records{
            L({" Ann@Example.ORG ", "Ann", "Lee", "", " a , ,b,a ", "", ""}),   // row 2: imported, name from parts
            L({"OLD@example.org", "", "", "", "", "", ""}),                     // 3: duplicate of stored
            L({"ann@example.org", "", "", "", "", "", ""}),                     // 4: duplicate inside the file
            L({"", "No", "Mail", "", "", "", ""}),                              // 5: skipped (other)
            L({"not-an-address", "", "", "", "", "", ""}),                      // 6: validation error
            L({"boom@example.org", "", "", "", "", "", ""}),                    // 7: database error
            L({"cy@example.org", "", "", "  Cy Full  ", "", "2024-01-01", ""}), // 8: optin only
            L({"di@example.org", "", "", "", "", "2024-01-01", "   "}),         // 9: one time filled: consent
        };
        std::vector<std::pair<int, int>> progress;
        test::LogCapture log;
        const auto result =
            SubscriberImporter::import_records(*session, records, mapAll(headers), true, [&](int c, int t) {
                progress.push_back({c, t});
            });
        session->commit();

        QCOMPARE(result.total_rows, 8);
        QCOMPARE(result.imported, 3);
        QCOMPARE(result.skipped, 3);
        QCOMPARE(result.duplicates.size(), size_t(2));
        QCOMPARE(result.duplicates[0].row, 3);
        QCOMPARE(result.duplicates[0].email, u"old@example.org"_s);
        QCOMPARE(result.duplicates[1].row, 4);
        QCOMPARE(result.errors.size(), size_t(2));
        QCOMPARE(result.errors[0].row, 6);
        QCOMPARE(result.errors[0].email, u"not-an-address"_s);
        QCOMPARE(result.errors[0].message, u"Invalid email format: not-an-address"_s);
        QCOMPARE(result.errors[1].row, 7);
        QVERIFY(log.contains(u"Import error at row 7"_s));
        QCOMPARE(progress.back(), (std::pair<int, int>{8, 8}));
        QCOMPARE(progress.size(), size_t(8));

        auto check = db.session();
        SubscriberRepository repo(*check);
        QCOMPARE(repo.count(), 4);
        const auto ann = repo.find_by_email(u"ann@example.org"_s);
        QVERIFY(ann);
        QCOMPARE(ann->name().value_or(QString()), u"Ann Lee"_s);
        QCOMPARE(ann->tags().value_or(QString()), u"a,b"_s);
        QVERIFY(!ann->consent_given()); // both consent time cells empty: no consent, whatever the box says
        const auto cy = repo.find_by_email(u"cy@example.org"_s);
        QCOMPARE(cy->name().value_or(QString()), u"Cy Full"_s);
        QVERIFY(cy->has_consent());
        const auto di = repo.find_by_email(u"di@example.org"_s);
        QVERIFY(di->has_consent());
        QCOMPARE(di->consent_date(), OptDateTime(DateTime::fromParts(2024, 1, 1)));
        QVERIFY(!di->name().has_value());
    }

    void withoutAssumedConsentOnlyCellsGiveIt() {
        test::TempDatabase db;
        auto session = db.session();
        const QStringList headers{u"email"_s, u"consent"_s};
        const auto r = SubscriberImporter::import_records(
            *session, {L({"a@example.org", "yes"}), L({"b@example.org", ""}), L({"c@example.org"})}, mapAll(headers),
            false);
        session->commit();
        QCOMPARE(r.imported, 3);
        SubscriberRepository repo(*session);
        QCOMPARE(repo.count_consented(), 1);
    }

    // An address stored before today's validation (no dot in its domain) is a duplicate when the file repeats it,
    // as it was when the stored addresses were looked up first; the same address that is not stored is an error.
    void storedAddressThatNoLongerValidatesIsADuplicate() {
        test::TempDatabase db;
        auto session = db.session();
        session->exec("INSERT INTO subscribers (email, consent_given, created_at, updated_at) "
                      "VALUES ('old@localhost', 0, '2020-01-01 00:00:00.000000', '2020-01-01 00:00:00.000000')");
        session->commit();
        const auto r = SubscriberImporter::import_records(
            *session, {L({" OLD@localhost"}), L({"new@example.org"}), L({"new@localhost"}), L({"New@Example.org"})},
            mapAll({u"email"_s}), true);
        session->commit();
        QCOMPARE(r.imported, 1);
        QCOMPARE(r.duplicates.size(), size_t(2));
        QCOMPARE(r.duplicates[0].row, 2);
        QCOMPARE(r.duplicates[0].email, u"old@localhost"_s);
        QCOMPARE(r.duplicates[1].row, 5);
        QCOMPARE(r.skipped, 2);
        QCOMPARE(r.errors.size(), size_t(1));
        QCOMPARE(r.errors[0].row, 4);
        QCOMPARE(r.errors[0].message, u"Invalid email format: new@localhost"_s);
        QCOMPARE(SubscriberRepository(*session).count(), 2);
    }

    // An address stored with capitals (by another program) is the same address in any spelling of a file, both
    // for a row that validates and for one that no longer does.
    void addressStoredWithCapitalsIsADuplicate() {
        test::TempDatabase db;
        auto session = db.session();
        session->exec("INSERT INTO subscribers (email, consent_given, created_at, updated_at) VALUES "
                      "('Ivy.Lee@Example.org', 1, '2020-01-01 00:00:00.000000', '2020-01-01 00:00:00.000000'), "
                      "('Old@LOCALHOST', 0, '2020-01-01 00:00:00.000000', '2020-01-01 00:00:00.000000')");
        session->commit();
        const auto r = SubscriberImporter::import_records(
            *session,
            {L({"ivy.lee@example.org"}), L({"old@localhost"}), L({"IVY.LEE@EXAMPLE.ORG"}), L({"x@example.org"})},
            mapAll({u"email"_s}), true);
        session->commit();
        QCOMPARE(r.imported, 1);
        QCOMPARE(r.duplicates.size(), size_t(3));
        QCOMPARE(r.duplicates[0].row, 2);
        QCOMPARE(r.duplicates[0].email, u"ivy.lee@example.org"_s);
        QCOMPARE(r.duplicates[1].row, 3);
        QCOMPARE(r.duplicates[2].row, 4);
        QCOMPARE(SubscriberRepository(*session).count(), 3);
        QCOMPARE(SubscriberRepository(*session).find_all_by_email(u"ivy.lee@example.org"_s).size(), size_t(1));
    }

    // A file that brings many rows builds the search index afresh after them: the rows, their order and the
    // summary are those of a row-by-row import, the index is back as it was defined, and the search finds the rows.
    void largeFileRebuildsTheSearchIndex() {
        test::TempDatabase db;
        auto session = db.session();
        {
            Subscriber stored(u"stored@example.org"_s);
            SubscriberRepository(*session).create(stored);
            session->commit();
        }
        const QString indexSql = searchIndexSql(*session);
        QVERIFY(!indexSql.isEmpty());
        const qint64 cache = session->scalarInt("PRAGMA cache_size").value_or(0);
        int next = 0;
        const auto r =
            SubscriberImporter::import_stream(*session, bigFile(next), BIG, mapAll({u"Email"_s, u"Name"_s}), true);
        session->commit();

        QCOMPARE(r.total_rows, BIG);
        QCOMPARE(r.imported, BIG - 3);
        QCOMPARE(r.duplicates.size(), size_t(2));
        QCOMPARE(r.duplicates[0].row, 5002);
        QCOMPARE(r.duplicates[0].email, u"person17@example.org"_s);
        QCOMPARE(r.duplicates[1].row, 7002);
        QCOMPARE(r.errors.size(), size_t(1));
        QCOMPARE(r.errors[0].row, 9002);
        QCOMPARE(r.errors[0].message, u"Invalid email format: broken-at-example.org"_s);

        QCOMPARE(searchIndexSql(*session), indexSql);
        QCOMPARE(session->scalarInt("PRAGMA cache_size").value_or(0), cache);
        // Ids follow the file's order; of a repeated address the first occurrence is kept.
        QStringList expected{u"stored@example.org"_s};
        for (int n = 0; n < BIG; ++n)
            if (n != 5000 && n != 7000 && n != 9000)
                expected << u"person%1@example.org"_s.arg(n);
        QStringList inIdOrder;
        for (auto q = session->query("SELECT email FROM subscribers ORDER BY id"); q.next();)
            inIdOrder << q.toText(0);
        QCOMPARE(inIdOrder, expected);
        SubscriberRepository repo(*session);
        QCOMPARE(repo.find_by_email(u"person17@example.org"_s)->name().value_or(QString()), u"Person 17"_s);
        const SubscriberPage page = repo.search_page_with_total(u"Person 1199"_s, 50, 0);
        QCOMPARE(page.total, 11); // Person 1199 and Person 11990..11999
        QCOMPARE(page.rows.front().email(), u"person1199@example.org"_s);
    }

    // The index goes and comes back inside the import's transaction: an import that fails or is rolled back
    // leaves it as it was.
    void rolledBackLargeImportKeepsTheSearchIndex_data() {
        QTest::addColumn<int>("throwAt");
        QTest::newRow("rolled back after the last row") << -1;
        QTest::newRow("file breaks off midway") << 6000;
    }
    void rolledBackLargeImportKeepsTheSearchIndex() {
        QFETCH(int, throwAt);
        test::TempDatabase db;
        auto session = db.session();
        const QString indexSql = searchIndexSql(*session);
        int next = 0;
        try {
            SubscriberImporter::import_stream(*session, bigFile(next, throwAt), BIG, mapAll({u"Email"_s, u"Name"_s}),
                                              true);
            QCOMPARE(throwAt, -1);
        } catch (const CsvLoadError& e) {
            QCOMPARE(e.reason(), u"A quoted field that begins on line 6002 is never closed"_s);
        }
        session->rollback();
        QCOMPARE(searchIndexSql(*session), indexSql);
        QCOMPARE(SubscriberRepository(*session).count(), 0);
        auto plan = session->query("EXPLAIN QUERY PLAN SELECT vonnel_search_tally(email, name, 'a') FROM subscribers");
        QVERIFY(plan.next());
        QVERIFY2(plan.toText(3).contains(u"COVERING INDEX ix_subscribers_search"_s), qPrintable(plan.toText(3)));
    }

    // The file is read ahead of the INSERTs; a failure on the storing side ends the reading too, and nothing is
    // read past what the read-ahead holds.
    void failureWhileStoringStopsTheReading() {
        test::TempDatabase db;
        auto session = db.session();
        int next = 0;
        try {
            SubscriberImporter::import_stream(*session, bigFile(next), BIG, mapAll({u"Email"_s, u"Name"_s}), true,
                                              [](int current, int) {
                                                  if (current == 1000)
                                                      throw std::runtime_error("stopped");
                                              });
            QFAIL("the import went on");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), u"stopped"_s);
        }
        QVERIFY(next < BIG);
        session->rollback();
        QCOMPARE(SubscriberRepository(*session).count(), 0);
    }

    // A file that says who is subscribed decides consent itself: by any mapping, with the box ticked or not, only a
    // subscribed status gives consent, dated by the file's consent time (CONFIRM_TIME, else OPTIN_TIME, in UTC).
    void fileStatusDecidesConsent_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("consent");
        // MailChimp
        QTest::newRow("subscribed") << u"Status"_s << u"subscribed"_s << true;
        QTest::newRow("unsubscribed") << u"Status"_s << u"unsubscribed"_s << false;
        QTest::newRow("cleaned") << u"Status"_s << u"cleaned"_s << false;
        QTest::newRow("pending") << u"Status"_s << u"pending"_s << false;
        QTest::newRow("transactional") << u"Status"_s << u"transactional"_s << false;
        QTest::newRow("capitals and spaces") << u" STATUS "_s << u" Subscribed "_s << true;
        QTest::newRow("empty status") << u"Status"_s << QString() << false;
        QTest::newRow("a value nobody knows") << u"Status"_s << u"Mitglied"_s << false;
        // MailerLite, Sendy, Campaign Monitor, Kit, Constant Contact and their kin
        QTest::newRow("active") << u"status"_s << u"active"_s << true;
        QTest::newRow("bounced") << u"status"_s << u"bounced"_s << false;
        QTest::newRow("junk") << u"status"_s << u"junk"_s << false;
        QTest::newRow("unconfirmed") << u"status"_s << u"Unconfirmed"_s << false;
        QTest::newRow("cancelled") << u"status"_s << u"cancelled"_s << false;
        QTest::newRow("complained") << u"status"_s << u"complained"_s << false;
        QTest::newRow("marked as spam") << u"Status"_s << u"Marked as spam"_s << false;
        QTest::newRow("member status") << u"Member Status"_s << u"Unsubscribed"_s << false;
        QTest::newRow("email status active") << u"Email Status"_s << u"Active"_s << true;
        QTest::newRow("subscription_status") << u"subscription_status"_s << u"hard_bounce"_s << false;
        QTest::newRow("confirmed") << u"subscriber_status"_s << u"confirmed"_s << true;
    }
    void fileStatusDecidesConsent() {
        QFETCH(QString, header);
        QFETCH(QString, status);
        QFETCH(bool, consent);
        const QStringList headers{u"Email Address"_s, u"First Name"_s,  u"Last Name"_s, header,
                                  u"OPTIN_TIME"_s,    u"CONFIRM_TIME"_s};
        const std::vector<QStringList> records{
            {u"a@example.org"_s, u"Ann"_s, u"Lee"_s, status, u"2023-01-02 03:04:05"_s, u"2023-01-03 04:05:06"_s},
            {u"b@example.org"_s, u"Bob"_s, u"Roe"_s, status, u"2023-01-02 03:04:05"_s, QString()}};
        for (const auto& [how, mappings] : everyMapping(headers))
            for (bool box : {true, false}) {
                const QString where = u"%1, box %2"_s.arg(how, box ? u"ticked"_s : u"cleared"_s);
                test::TempDatabase db;
                auto session = db.session();
                const auto r = SubscriberImporter::import_records(*session, records, mappings, box);
                session->commit();
                QCOMPARE(r.imported, 2);
                SubscriberRepository repo(*session);
                const auto ann = repo.find_by_email(u"a@example.org"_s);
                const auto bob = repo.find_by_email(u"b@example.org"_s);
                QVERIFY2(ann->has_consent() == consent && bob->has_consent() == consent, qPrintable(where));
                QVERIFY2(ann->consent_given() == consent, qPrintable(where)); // no flag left behind either
                QCOMPARE(r.stored_without_consent(), consent ? 0 : 2);
                if (consent) {
                    QCOMPARE(ann->consent_date(), OptDateTime(DateTime::fromParts(2023, 1, 3, 4, 5, 6)));
                    QCOMPARE(bob->consent_date(), OptDateTime(DateTime::fromParts(2023, 1, 2, 3, 4, 5)));
                } else {
                    QCOMPARE(r.without_consent.size(), size_t(1));
                    const QString value = status.trimmed().toLower();
                    QCOMPARE(r.without_consent[0].reason,
                             value.isEmpty() ? u"status empty"_s : u"status \u201c%1\u201d"_s.arg(value));
                }
            }
    }

    // A column whose filled cell says the person left (MailChimp's unsubscribed and cleaned exports, Brevo's
    // blacklist flag...) takes consent away by any mapping, though the time columns would give it.
    void leavingColumnsTakeConsentAway_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<QString>("reason");
        QTest::newRow("UNSUB_TIME") << u"UNSUB_TIME"_s << u"2024-05-06 07:08:09"_s << false << u"UNSUB_TIME filled in"_s;
        QTest::newRow("CLEAN_TIME") << u"CLEAN_TIME"_s << u"2024-05-06 07:08:09"_s << false << u"CLEAN_TIME filled in"_s;
        QTest::newRow("unsubscribed_at")
            << u"unsubscribed_at"_s << u"2024-05-06T07:08:09Z"_s << false << u"unsubscribed_at filled in"_s;
        QTest::newRow("EMAIL_BLACKLISTED yes")
            << u"EMAIL_BLACKLISTED"_s << u"Yes"_s << false << u"EMAIL_BLACKLISTED \u201cyes\u201d"_s;
        QTest::newRow("EMAIL_BLACKLISTED no") << u"EMAIL_BLACKLISTED"_s << u"No"_s << true << QString();
        QTest::newRow("empty UNSUB_TIME") << u"UNSUB_TIME"_s << u" "_s << true << QString();
    }
    void leavingColumnsTakeConsentAway() {
        QFETCH(QString, header);
        QFETCH(QString, cell);
        QFETCH(bool, consent);
        QFETCH(QString, reason);
        const QStringList headers{u"Email Address"_s, u"OPTIN_TIME"_s, u"CONFIRM_TIME"_s, header};
        const std::vector<QStringList> records{
            {u"a@example.org"_s, u"2023-01-02 03:04:05"_s, u"2023-01-03 04:05:06"_s, cell}};
        for (const auto& [how, mappings] : everyMapping(headers)) {
            test::TempDatabase db;
            auto session = db.session();
            const auto r = SubscriberImporter::import_records(*session, records, mappings, true);
            session->commit();
            QVERIFY2(SubscriberRepository(*session).find_by_email(u"a@example.org"_s)->has_consent() == consent,
                     qPrintable(how));
            if (!consent)
                QCOMPARE(r.without_consent[0].reason, reason);
        }
    }

    // With a status column the wizard offers it as Consent and the time columns as Consent Date; without one, the
    // names map as they always did.
    void presetForAWholeFile() {
        const auto names = [](const QStringList& headers) {
            QStringList out;
            for (SubscriberField f : preset_fields(headers))
                out << toString(f);
            return out;
        };
        QCOMPARE(names({u"Email Address"_s, u"First Name"_s, u"Status"_s, u"OPTIN_TIME"_s, u"CONFIRM_TIME"_s,
                        u"UNSUB_TIME"_s}),
                 (QStringList{u"email"_s, u"first_name"_s, u"consent"_s, u"consent_date"_s, u"consent_date"_s,
                              u"skip"_s}));
        QCOMPARE(names({u"Email Address"_s, u"OPTIN_TIME"_s, u"CONFIRM_TIME"_s}),
                 (QStringList{u"email"_s, u"consent"_s, u"consent"_s}));
    }

    // The result counts who was stored without consent, by reason, in the order first met.
    void storedWithoutConsentIsCountedByReason() {
        test::TempDatabase db;
        auto session = db.session();
        const QStringList headers{u"email"_s, u"consent"_s};
        const auto r = SubscriberImporter::import_records(*session,
                                                          {L({"a@example.org", "no"}), L({"b@example.org", ""}),
                                                           L({"c@example.org", "yes"}), L({"d@example.org", "No "}),
                                                           L({"e@example.org", "vielleicht"}), L({"bad", "no"})},
                                                          mapAll(headers), false);
        session->commit();
        QCOMPARE(r.imported, 5);
        QCOMPARE(r.stored_without_consent(), 4);
        QCOMPARE(r.without_consent.size(), size_t(3));
        QCOMPARE(r.without_consent[0].reason, u"consent \u201cno\u201d"_s);
        QCOMPARE(r.without_consent[0].count, 2);
        QCOMPARE(r.without_consent[1].reason, u"consent empty"_s); // an empty cell is one more value: no consent
        QCOMPARE(r.without_consent[2].reason, u"consent not read as yes or no"_s);
    }

    // A tags cell is read into its tags as every other road reads tags; what cannot be a tag is left out and named.
    void readsTagCells_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("stored"); // the subscriber's tags text; empty for none
        QTest::addColumn<QStringList>("refused");
        QTest::newRow("quoted list") << u"\"Newsletter DE\",\"Vorstand\",\"Caf\u00e9-Treff\""_s
                                     << u"Newsletter DE,Vorstand,Caf\u00e9-Treff"_s << QStringList();
        QTest::newRow("semicolons") << u"volunteer;board"_s << u"volunteer,board"_s << QStringList();
        QTest::newRow("spaces and empties") << u" a , ,b;a ;  Chor Nord\t"_s << u"a,b,Chor Nord"_s << QStringList();
        QTest::newRow("quoted with semicolons")
            << u"\"Chor\"; \"Kinder\u00a0Treff\""_s << u"Chor,Kinder Treff"_s << QStringList();
        QTest::newRow("other scripts") << u"\u0425\u043e\u0440, \u5408\u5531\u56e3, \u00c5rhus 2"_s
                                       << u"\u0425\u043e\u0440,\u5408\u5531\u56e3,\u00c5rhus 2"_s << QStringList();
        QTest::newRow("signs") << u"Kinder & Familie, Chor, Spende 2024/25"_s << u"Chor"_s
                               << QStringList{u"Kinder & Familie"_s, u"Spende 2024/25"_s};
        QTest::newRow("dash for none") << u"-"_s << QString() << QStringList{u"-"_s};
        QTest::newRow("comma inside quotes") << u"\"a,b\""_s << QString() << QStringList{u"a,b"_s};
        QTest::newRow("too long") << QString(51, u'x') << QString() << QStringList{QString(51, u'x')};
    }
    void readsTagCells() {
        QFETCH(QString, cell);
        QFETCH(QString, stored);
        QFETCH(QStringList, refused);
        test::TempDatabase db;
        auto session = db.session();
        const auto r = SubscriberImporter::import_records(*session, {{u"a@example.org"_s, cell}},
                                                          mapAll({u"email"_s, u"tags"_s}), true);
        session->commit();
        QCOMPARE(r.imported, 1);
        QCOMPARE(SubscriberRepository(*session).find_by_email(u"a@example.org"_s)->tags().value_or(QString()), stored);
        QStringList named;
        for (const ImportCellNote& n : r.refused_tags) {
            QCOMPARE(n.row, 2);
            QCOMPARE(n.reason, TagText::name_error(n.value).value_or(QString()));
            QVERIFY(!n.reason.isEmpty());
            named << n.value;
        }
        QCOMPARE(named, refused);
    }


    // Files of other tools and languages, imported with the box at its default and the mapping the wizard offers
    // (plus what the user set): consent goes exactly to the rows whose file says yes, or that nothing in the file
    // speaks against where it holds no consent information at all. Checked row by row in SQL.
    void seenFilesGiveConsentOnlyWhereTheFileSaysSo_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QStringList>("rows"); // address:consent (dates and names left out where "*")
        QTest::addColumn<int>("byAssumption");
        QTest::newRow("Email Opt Out 1/0") << u"email_opt_out.csv"_s << QStringList()
            << QStringList{u"a1@example.org:1"_s, u"a2@example.org:0"_s, u"a3@example.org:1"_s, u"a4@example.org:0"_s}
            << 2;
        QTest::newRow("Unsubscribed from all email") << u"unsubscribed_from_all.csv"_s << QStringList()
            << QStringList{u"b1@example.org:1"_s, u"b2@example.org:0"_s, u"b3@example.org:1"_s} << 2;
        QTest::newRow("GDPR consent yes/no/empty") << u"gdpr_consent.csv"_s << QStringList()
            << QStringList{u"c1@example.org:1"_s, u"c2@example.org:0"_s, u"c3@example.org:0"_s, u"c4@example.org:1"_s}
            << 2;
        QTest::newRow("GDPR consent mapped") << u"gdpr_consent.csv"_s << QStringList{u"GDPR consent=consent"_s}
            << QStringList{u"c1@example.org:1"_s, u"c2@example.org:0"_s, u"c3@example.org:0"_s, u"c4@example.org:1"_s}
            << 0;
        QTest::newRow("Newsletter ja/nein") << u"newsletter_ja_nein.csv"_s << QStringList()
            << QStringList{u"d1@example.org:1"_s, u"d2@example.org:0"_s, u"d3@example.org:1"_s} << 2;
        QTest::newRow("Subscription") << u"subscription.csv"_s << QStringList()
            << QStringList{u"e1@example.org:1"_s, u"e2@example.org:0"_s, u"e3@example.org:0"_s, u"e4@example.org:1"_s}
            << 2;
        QTest::newRow("x marks, not mapped") << u"marked_x.csv"_s << QStringList()
            << QStringList{u"f1@example.org:1"_s, u"f2@example.org:0"_s, u"f3@example.org:1"_s, u"f4@example.org:0"_s}
            << 2;
        QTest::newRow("x marks mapped as consent") << u"marked_x.csv"_s << QStringList{u"Newsletter=consent"_s}
            << QStringList{u"f1@example.org:1"_s, u"f2@example.org:0"_s, u"f3@example.org:1"_s, u"f4@example.org:0"_s}
            << 0;
        QTest::newRow("Status aktiv/Mitglied/passiv, Einwilligung mapped") << u"verein_status.csv"_s
            << QStringList{u"Einwilligung=consent"_s}
            << QStringList{u"g1@example.org:1"_s, u"g2@example.org:1"_s, u"g3@example.org:1"_s, u"g4@example.org:1"_s}
            << 0;
        QTest::newRow("Status aktiv/Mitglied/passiv alone: nothing read as yes") << u"verein_status.csv"_s
            << QStringList()
            << QStringList{u"g1@example.org:0"_s, u"g2@example.org:0"_s, u"g3@example.org:0"_s, u"g4@example.org:0"_s}
            << 0;
        QTest::newRow("pt_BR sheet, sim/SIM, DD/MM/YYYY") << u"membros_ptbr.csv"_s
            << QStringList{u"Consentimento=consent"_s, u"Data de consentimento=consent_date"_s}
            << QStringList{u"ana@example.org:1:2021-04-27"_s, u"beto@example.org:1:2021-05-03"_s,
                           u"caio@example.org:0:2020-02-01"_s, u"dora@example.org:0:-"_s,
                           u"eli@example.org:1:2022-06-15"_s}
            << 0;
        QTest::newRow("pt_BR sheet, nothing mapped") << u"membros_ptbr.csv"_s << QStringList()
            << QStringList{u"ana@example.org:1"_s, u"beto@example.org:1"_s, u"caio@example.org:0"_s,
                           u"dora@example.org:0"_s, u"eli@example.org:1"_s}
            << 3;
        QTest::newRow("webmail contacts: no consent information") << u"webmail_contacts.csv"_s << QStringList()
            << QStringList{u"ana@example.org:1:*:Ana Lima:-"_s, u"chen@example.org:1:*:Chen Wei:Voluntários,Coral"_s,
                           u"joao@example.org:1:*:João Pedro Alves:Coral"_s,
                           u"maria@example.org:1:*:Maria da Graça Souza:Voluntários"_s}
            << 4;
        QTest::newRow("online form: one long answer or nothing") << u"form_stay_in_touch.csv"_s << QStringList()
            << QStringList{u"ines@example.org:1:*:Ines Kovac:-"_s, u"lea@example.org:1:*:Lea Fontaine:-"_s,
                           u"maya@example.org:1:*:Maya Brandt:-"_s, u"omar@example.org:0:*:Omar Haddad:-"_s,
                           u"tom@example.org:0:*:Tom Ekberg:-"_s}
            << 3;
        // Groups beside the answer change nothing; the answer decides.
        QTest::newRow("Polish donors, as offered") << u"darczyncy_pl.csv"_s << QStringList()
            << QStringList{u"anna@example.pl:1:*:Anna Kowalska:*"_s, u"ewa@example.pl:1:*:Ewa Wi\u015bniewska:*"_s,
                           u"jan@example.pl:0:*:Jan Zieli\u0144ski:*"_s, u"piotr@example.pl:0:*:Piotr Nowak:*"_s,
                           u"zofia@example.pl:1:*:Zofia Lewandowska:*"_s}
            << 3;
        QTest::newRow("Polish donors, month names read") << u"darczyncy_pl.csv"_s
            << QStringList{u"Zgoda=consent"_s, u"Data zgody=consent_date"_s}
            << QStringList{u"anna@example.pl:1:2021-03-03"_s, u"ewa@example.pl:1:2021-05-05"_s,
                           u"jan@example.pl:0:-"_s, u"piotr@example.pl:0:2021-04-12"_s,
                           u"zofia@example.pl:1:2021-06-20"_s}
            << 0;
        QTest::newRow("Russian list, Windows-1251") << u"rassylka_1251.csv"_s << QStringList()
            << QStringList{u"ivan@example.ru:1:*:\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432:-"_s,
                           u"marina@example.ru:0"_s, u"olga@example.ru:0"_s, u"sergey@example.ru:1"_s}
            << 2;
        // Ticket types and attendee numbers are no answers.
        QTest::newRow("ticketing site, Shift_JIS") << u"tickets_sjis.csv"_s << QStringList()
            << QStringList{u"hanako@example.jp:1:*:\u5c71\u7530 \u82b1\u5b50:-"_s, u"ichiro@example.jp:1"_s,
                           u"misaki@example.jp:0"_s, u"taro@example.jp:0"_s}
            << 2;
        // An opt-out column's no, in any of its languages, leaves the assumed consent alone.
        QTest::newRow("Do Not Email N/Nein/Non/off/Y") << u"do_not_email.csv"_s << QStringList()
            << QStringList{u"d1@example.org:1"_s, u"d2@example.org:1"_s, u"d3@example.org:1"_s, u"d4@example.org:1"_s,
                           u"d5@example.org:0"_s, u"d6@example.org:1"_s}
            << 5;
        QTest::newRow("phone contacts, work address only") << u"phone_contacts.csv"_s << QStringList()
            << QStringList{u"karin@home.example:1:*:Karin Ek:-"_s, u"nils@work.example:1:*:Nils Berg:-"_s,
                           u"sara@home.example:1:*:Sara Lind:-"_s}
            << 3;
        QTest::newRow("desktop program, Windows-1252") << u"desktop_contacts_1252.csv"_s << QStringList()
            << QStringList{u"francoise@example.org:1:*:Françoise Müller:Chor"_s,
                           u"jose@example.org:1:*:José María Núñez:Vorstand,Chor"_s}
            << 2;
    }
    void seenFilesGiveConsentOnlyWhereTheFileSaysSo() {
        QFETCH(QString, file);
        QFETCH(QStringList, set);
        QFETCH(QStringList, rows);
        QFETCH(int, byAssumption);
        test::TempDatabase db;
        auto session = db.session();
        std::vector<QStringList> records;
        const ImportSetup setup = seenFile(file.toUtf8().constData(), set, records);
        const ImportResult r = SubscriberImporter::import_records(*session, records, setup);
        session->commit();
        const QStringList stored = storedRows(*session);
        QCOMPARE(stored.size(), rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList want = rows[i].split(u':'), got = stored[i].split(u':');
            for (int f = 0; f < want.size(); ++f)
                if (want[f] != u"*"_s)
                    QVERIFY2(want[f] == got[f], qPrintable(stored[i] + u" wanted "_s + rows[i]));
        }
        QCOMPARE(r.by_assumption, byAssumption);
        int consenting = 0;
        for (const QString& row : rows)
            consenting += row.section(u':', 1, 1) == u"1"_s;
        QCOMPARE(int(SubscriberRepository(*session).count_consented()), consenting);
    }

    // A later sheet is followed where it is safe: a stored person it says no for loses consent, and one stored
    // without consent whom it says yes for does not get it back; both are counted.
    void aLaterSheetIsFollowedWhereItIsSafe() {
        test::TempDatabase db;
        auto session = db.session();
        std::vector<QStringList> records;
        const QStringList set{u"Zgoda=consent"_s, u"Data zgody=consent_date"_s};
        SubscriberImporter::import_records(*session, records, seenFile("darczyncy_pl.csv", set, records));
        session->commit();
        QTemporaryDir dir;
        const QString later = test::writeFile(dir, u"later.csv"_s,
                                              "Imi\xc4\x99,Nazwisko,E-mail,Zgoda,Data zgody,Grupy\n"
                                              "Anna,Kowalska,anna@example.pl,Nie,1 lipca 2022,Ch\xc3\xb3r\n"
                                              "Jan,Zieli\xc5\x84ski,jan@example.pl,Tak,2 lipca 2022,Ch\xc3\xb3r\n"
                                              "Ewa,Wi\xc5\x9bniewska,ewa@example.pl,Tak,5 maja 2021,\n"
                                              "Kasia,Mazur,kasia@example.pl,Tak,3 lipca 2022,\n");
        const SubscriberCsvFile file = SubscriberCsvFile::load(later);
        ImportSetup setup = seenFile("darczyncy_pl.csv", set, records);
        setup.profile.emplace(int(file.headers.size()));
        for (const QStringList& r : file.records)
            setup.profile->add(r);
        const ImportResult r = SubscriberImporter::import_records(*session, file.records, setup);
        session->commit();
        QCOMPARE(r.withdrawn_said_no, 1);
        QCOMPARE(r.kept_without_consent, 1);
        QCOMPARE(r.withdrawn, 0);
        QStringList consent;
        for (const QString& row : storedRows(*session))
            consent << row.section(u':', 0, 1);
        QCOMPARE(consent, (QStringList{u"anna@example.pl:0"_s, u"ewa@example.pl:1"_s, u"jan@example.pl:0"_s,
                                       u"kasia@example.pl:1"_s, u"piotr@example.pl:0"_s, u"zofia@example.pl:1"_s}));
    }

    // A contacts export: groups joined by " ::: ", its own "* myContacts" and "* starred" left out and named, a cell
    // of two addresses imports the first and names the other, the address column found by its cells.
    void contactsExportIsReadAsItsToolWritesIt() {
        test::TempDatabase db;
        auto session = db.session();
        std::vector<QStringList> records;
        const ImportSetup setup = seenFile("webmail_contacts.csv", {}, records);
        QCOMPARE(setup.mappings.front().header, u"Name"_s);
        const auto email = std::find_if(setup.mappings.begin(), setup.mappings.end(),
                                        [](const ColumnMapping& m) { return m.field == SubscriberField::EMAIL; });
        QCOMPARE(email->header, u"E-mail 1 - Value"_s);
        const ImportResult r = SubscriberImporter::import_records(*session, records, setup);
        session->commit();
        QCOMPARE(r.imported, 4);
        QCOMPARE(r.tag_separator, u" ::: "_s);
        QVERIFY(r.refused_tags.empty());
        QCOMPARE(r.system_groups, (QList<QPair<QString, int>>{{u"* starred"_s, 1}, {u"* myContacts"_s, 4}}));
        QCOMPARE(r.extra_addresses.size(), size_t(1));
        QCOMPARE(r.extra_addresses[0].row, 3);
        QCOMPARE(r.extra_addresses[0].value, u"jp@example.net"_s);
        QVERIFY(!SubscriberRepository(*session).find_by_email(u"jp@example.net"_s));
    }

    // A newer export where two stored people left withdraws their consent, and names how many; a file never gives
    // back consent that was withdrawn.
    void reimportWithdrawsConsentOfThoseWhoLeft() {
        test::TempDatabase db;
        auto session = db.session();
        SubscriberRepository repo(*session);
        for (const char* e : {"e2@example.org", "E3@example.org", "e4@example.org"}) {
            Subscriber s(QString::fromLatin1(e));
            s.give_consent();
            repo.create(s);
        }
        Subscriber gone(u"e1@example.org"_s);
        repo.create(gone); // withdrawn before: the file's "subscribed" does not give it back
        session->commit();
        std::vector<QStringList> records;
        const ImportResult r =
            SubscriberImporter::import_records(*session, records, seenFile("subscription.csv", {}, records));
        session->commit();
        QCOMPARE(r.duplicates.size(), size_t(4));
        QCOMPARE(r.withdrawn, 2);
        QCOMPARE(storedRows(*session).join(u' ').count(u":1:"_s), 1);
        QVERIFY(!repo.find_by_email(u"e1@example.org"_s)->consent_given());
        QVERIFY(!repo.find_by_email(u"e2@example.org"_s)->consent_given());
        QVERIFY(!repo.find_by_email(u"e3@example.org"_s)->consent_given());
        QVERIFY(repo.find_by_email(u"e4@example.org"_s)->has_consent());
    }

    // The value table: each value with its rows and reading; what nothing knew is no consent and marked, and the
    // user's reading wins, whoever calls the importer.
    void consentTableReadsAsTheUserSets() {
        std::vector<QStringList> records;
        ImportSetup setup = seenFile("gdpr_consent.csv", {u"GDPR consent=consent"_s}, records);
        const ConsentValueTable table =
            ConsentValueTable::build(setup.headers, setup.mappings, *setup.profile, setup.consent_choices);
        QCOMPARE(table.columns().size(), size_t(1));
        const ConsentColumn& c = table.columns()[0];
        QVERIFY(c.decides);
        QStringList shown;
        for (const ConsentValue& v : c.values)
            if (v.rows > 0)
                shown << u"%1 %2 %3 %4"_s.arg(v.shown).arg(v.rows).arg(toString(v.reading)).arg(v.known);
        QCOMPARE(shown, (QStringList{u"yes 2 consent 1"_s, u"no 1 no consent 1"_s, u"(empty) 1 no consent 0"_s}));
        setup.consent_choices[2][QString()] = ConsentReading::CONSENT;
        test::TempDatabase db;
        auto session = db.session();
        const ImportResult r = SubscriberImporter::import_records(*session, records, setup);
        session->commit();
        QVERIFY(SubscriberRepository(*session).find_by_email(u"c3@example.org"_s)->has_consent());
        QCOMPARE(r.by_assumption, 1); // the empty cell the user set
        QCOMPARE(r.consent_table[0].values[2].rows, 1);
    }

    // An unmapped column of dates under a consent heading is one entry for all its dates, its empty cells asked
    // about: not one question per date.
    void consentDateColumnIsOneEntryForItsDates() {
        std::vector<QStringList> records;
        const ImportSetup setup = seenFile("membros_ptbr.csv", {}, records);
        const ConsentValueTable table = ConsentValueTable::build(setup.headers, setup.mappings, *setup.profile);
        QStringList shown;
        for (const ConsentColumn& c : table.columns())
            for (const ConsentValue& v : c.values)
                shown << u"%1 %2 %3 %4 %5"_s.arg(c.header, v.shown).arg(v.rows).arg(toString(v.reading)).arg(v.known);
        QCOMPARE(shown, (QStringList{u"Data de consentimento (empty) 1 no consent 0"_s,
                                     u"Data de consentimento (any date) 4 consent 1"_s,
                                     u"Consentimento sim / SIM / Sim 3 consent 1"_s,
                                     u"Consentimento não 1 no consent 1"_s, u"Consentimento (empty) 1 no consent 0"_s,
                                     u"Consentimento (other values) 0 no consent 1"_s}));
    }

    // The order of a date column is taken from a value only one order reads; where none proves it, nothing is
    // guessed: the dates stay unread until the user says.
    void dateOrderIsProvenOrAsked_data() {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<int>("order");
        QTest::addColumn<QString>("first"); // the first cell read by that order, or "-"
        QTest::newRow("day over 12 first") << QStringList{u"04/05/2021"_s, u"27/04/2021"_s} << int(DateOrder::DAY_FIRST)
                                           << u"2021-05-04"_s;
        QTest::newRow("day over 12 second") << QStringList{u"04.05.2021"_s, u"04.27.2021"_s}
                                            << int(DateOrder::MONTH_FIRST) << u"2021-04-05"_s;
        QTest::newRow("dashes, time") << QStringList{u"31-12-2020 23:59"_s} << int(DateOrder::DAY_FIRST)
                                      << u"2020-12-31"_s;
        QTest::newRow("nothing proves it") << QStringList{u"04/05/2021"_s, u"01/02/2020"_s} << int(DateOrder::UNKNOWN)
                                           << u"-"_s;
        QTest::newRow("year first") << QStringList{u"2021-04-27"_s, u"2021/04/05"_s} << int(DateOrder::YEAR_FIRST)
                                    << u"2021-04-27"_s;
        QTest::newRow("both orders claimed") << QStringList{u"27/04/2021"_s, u"04/27/2021"_s}
                                             << int(DateOrder::UNKNOWN) << u"-"_s;
        // A month by its name, or seconds since 1970, is no order to choose.
        QTest::newRow("English month") << QStringList{u"3 Mar 2021"_s} << int(DateOrder::YEAR_FIRST) << u"2021-03-03"_s;
        QTest::newRow("German month") << QStringList{u"3. M\u00e4rz 2021"_s, u"15. Apr. 2021"_s}
                                      << int(DateOrder::YEAR_FIRST) << u"2021-03-03"_s;
        QTest::newRow("Italian month") << QStringList{u"3 marzo 2021"_s} << int(DateOrder::YEAR_FIRST) << u"2021-03-03"_s;
        QTest::newRow("Polish month, genitive") << QStringList{u"12 marca 2021"_s} << int(DateOrder::YEAR_FIRST)
                                                << u"2021-03-12"_s;
        QTest::newRow("month first in words") << QStringList{u"March 3, 2021"_s} << int(DateOrder::YEAR_FIRST)
                                              << u"2021-03-03"_s;
        QTest::newRow("Japanese") << QStringList{u"2021\u5e743\u67083\u65e5"_s} << int(DateOrder::YEAR_FIRST)
                                  << u"2021-03-03"_s;
        QTest::newRow("epoch seconds") << QStringList{u"1615334400"_s} << int(DateOrder::YEAR_FIRST) << u"2021-03-10"_s;
        QTest::newRow("epoch milliseconds") << QStringList{u"1615334400000"_s} << int(DateOrder::YEAR_FIRST)
                                            << u"2021-03-10"_s;
        QTest::newRow("a number that is no time") << QStringList{u"12345"_s} << int(DateOrder::YEAR_FIRST) << u"-"_s;
    }
    void dateOrderIsProvenOrAsked() {
        QFETCH(QStringList, cells);
        QFETCH(int, order);
        QFETCH(QString, first);
        ImportDateReading::Evidence e;
        for (const QString& c : cells)
            ImportDateReading::note(e, c);
        QCOMPARE(int(ImportDateReading::proven(e)), order);
        QCOMPARE(ImportDateReading::needs_choice(e), order == int(DateOrder::UNKNOWN));
        const auto date = ImportDateReading::parse(cells.first(), DateOrder(order));
        QCOMPARE(date ? date->toDbString().left(10) : u"-"_s, first);
    }

    void refusesWithoutEmailColumn() {
        test::TempDatabase db;
        auto session = db.session();
        try {
            SubscriberImporter::import_records(*session, {L({"a@example.org"})},
                                               {{0, u"Address"_s, SubscriberField::NAME}}, true);
            QFAIL("imported without an email column");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), u"No email column mapped"_s);
        }
        QVERIFY(!session->inTransaction());
    }
};

QTEST_GUILESS_MAIN(TestSubscriberImporter)
#include "test_subscriber_importer.moc"
