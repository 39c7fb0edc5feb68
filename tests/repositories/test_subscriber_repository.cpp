/*
 * Exercises the subscriber repository: address look-ups, consent, tags, pattern searches and the
 * paged search of the subscriber page. The paged search answers from a copy of the table kept in
 * memory, and a large part of the tests pin down when that copy may be reused, when it is patched
 * with changed rows and when the table is read again. They do so by comparing every result with a
 * plain scan by find_search_matches and by counting the pages the session's connection reads.
 * Changes come from the session itself, from another session and from a bare SQLite connection.
 * The tests that use 210,000 rows also cover searches split over worker connections.
 */
#include "models/subscriber.h"
#include "repositories/subscriber_repository.h"
#include "support/log_capture.h"
#include "support/repository_assertions.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QtTest>
#include <sqlite3.h>

using namespace vonnel;

namespace {

// Stores a subscriber without consent and returns it with its new id. Nothing is committed, so a
// test whose rows must be visible to another connection commits afterwards.
Subscriber add(SubscriberRepository& repo, const QString& email, std::optional<QString> name = std::nullopt,
               std::optional<QString> tags = std::nullopt) {
    Subscriber s(email, std::move(name));
    s.set_tags_text(std::move(tags));
    repo.create(s);
    return s;
}

// Whether value holds text, the letters A-Z matching either case and every other character only itself.
bool holds(const std::optional<QString>& value, const QString& text) {
    if (!value)
        return false;
    // Folds A-Z by hand, adding 32 to the code ('A' 65 becomes 'a' 97). QString's own case folding
    // would also turn "É" into "é" and so expect matches the search does not give.
    auto fold = [](QString t) {
        for (QChar& c : t)
            if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                c = QChar(c.unicode() + 32);
        return t;
    };
    return fold(*value).contains(fold(text));
}

// The subscriber page's search worked out in memory: address matches in id order, then the name-only matches.
std::vector<Subscriber> mergedSearch(SubscriberRepository& repo, const QString& text) {
    std::vector<Subscriber> out;
    const std::vector<Subscriber> all = repo.get_all();
    for (const Subscriber& s : all)
        if (holds(s.email(), text))
            out.push_back(s);
    // A subscriber whose address already matched is skipped, so nobody is listed twice. With an
    // empty text the first loop takes everyone and this one adds nothing.
    for (const Subscriber& s : all)
        if (!holds(s.email(), text) && holds(s.name(), text))
            out.push_back(s);
    return out;
}

// Used as an ordinary search value. It must match nothing, and row counts checked afterwards show
// the table is still there.
const QString INJECTION = QStringLiteral("'; DROP TABLE subscribers; --");

// 210,000 subscribers, enough for the search to split its pass: a fifth with capital addresses, a fifth accented,
// a third named "Anna <n>".
// 210,000 rows: enough for the search to split its copy into parts; fewer rows keep it in one.
void fillLargeTable(Session& s, int rows = 210000) {
    s.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
           "INSERT INTO subscribers (email, name, consent_given, created_at, updated_at) "
           "SELECT char(CASE i % 5 WHEN 0 THEN 65 + i % 26 WHEN 1 THEN 233 ELSE 97 + (i * 7) % 26 END) "
           "|| i || '@example.org', CASE WHEN i % 3 = 0 THEN 'Anna ' || i END, 0, "
           "'2026-01-01 00:00:00', '2026-01-01 00:00:00' FROM n",
           rows);
    // Other connections, the search workers among them, cannot see the rows before this.
    s.commit();
}

// Data rows for a table the search copy keeps in one part, and one it splits.
void searchCopySizes() {
    QTest::addColumn<int>("rows");
    QTest::newRow("one part") << 50000;
    QTest::newRow("split") << 210000;
}

// Runs sql in one transaction on a connection of its own that the program does not watch, as another program would.
void commitElsewhere(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    // The script stops at its first error and then never reaches COMMIT, so closing the connection
    // discards what it had done.
    const int rc = sqlite3_exec(db, ("BEGIN; " + sql.toStdString() + "; COMMIT").c_str(), nullptr, nullptr, &error);
    // The text is copied before SQLite's buffer is freed. Without an error the pointer is null,
    // which sqlite3_free accepts.
    const QString message = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    // Closed before the check, because a failing QVERIFY2 returns from the function at once and
    // would leave the connection open.
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

// The descriptors of this process open on file ("3 4 7"), read from /proc.
QStringList openDescriptorsOf(const QString& file) {
    QStringList fds;
    const QDir dir(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(dir.filePath(fd)).symLinkTarget() == file)
            fds << fd;
    // The order is by text, so "10" comes before "9". That is enough, as the lists are compared
    // with each other and never read as numbers.
    fds.sort();
    return fds;
}

// Whether file itself (not its "-shm" index) is mapped into this process.
bool mappedInMemory(const QString& file) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // The path ends a line of the map, so comparing the end tells the database file from names
    // that merely begin with it.
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.endsWith(' ' + file.toUtf8()))
            return true;
    return false;
}

// Pages the session's connection has read, from its cache or the file, so far.
qint64 pagesVisited(Session& s) {
    int hits = 0, misses = 0, high = 0;
    sqlite3_db_status(s.handle(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &high, 0);
    sqlite3_db_status(s.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 0);
    return qint64(hits) + misses;
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in _data, where there is one. Each test that stores subscribers opens its own temporary
// database, so ids start at 1 and the expected ids below can be written as numbers.
class TestSubscriberRepository : public QObject {
    Q_OBJECT
private slots:
    // DEBUG is needed for the look-up message, which is logged at that level.
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    void findByEmailIgnoresBlanksAndCaseOnly_data() {
        QTest::addColumn<QString>("lookup");
        QTest::addColumn<bool>("found");
        QTest::newRow("exact") << "alice@example.org" << true;
        // Spaces and tabs at either end are dropped and capitals folded before comparing.
        QTest::newRow("capitals and blanks") << "  Alice@EXAMPLE.org \t" << true;
        QTest::newRow("trailing dot") << "alice@example.org." << false;
        QTest::newRow("shorter") << "alice@example.or" << false;
        // The look-up compares whole addresses, so a percent sign stands for itself here, unlike
        // in search_by_email.
        QTest::newRow("wildcard is literal") << "alice@example.%" << false;
        QTest::newRow("injection") << INJECTION << false;
    }
    void findByEmailIgnoresBlanksAndCaseOnly() {
        QFETCH(QString, lookup);
        QFETCH(bool, found);
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        add(repo, QStringLiteral("alice@example.org"));
        QCOMPARE(repo.find_by_email(lookup).has_value(), found);
        QCOMPARE(repo.email_exists(lookup), found);
        QCOMPARE(repo.count(), 1);
    }

    // An address stored with capitals (by an earlier version or another program) is found by every look-up in
    // any spelling, and keeps its own spelling; the lower-cased spelling is preferred where both are stored.
    void addressStoredWithCapitalsIsFoundByAnySpelling() {
        test::TempDatabase db;
        auto s = db.session();
        // Written with plain SQL because create_with_consent would store the address lower-cased.
        s->exec("INSERT INTO subscribers (email, consent_given, consent_date, created_at, updated_at) VALUES "
                "('Ivy.Lee@Example.org', 1, '2024-01-01 00:00:00.000000', '2020-01-01 00:00:00.000000', "
                "'2020-01-01 00:00:00.000000')");
        SubscriberRepository repo(*s);
        for (const QString& spelling : {QStringLiteral("ivy.lee@example.org"), QStringLiteral(" IVY.LEE@EXAMPLE.ORG"),
                                        QStringLiteral("Ivy.Lee@Example.org")}) {
            const auto found = repo.find_by_email(spelling);
            QVERIFY2(found, qPrintable(spelling));
            QCOMPARE(found->email(), QStringLiteral("Ivy.Lee@Example.org"));
            QVERIFY(repo.email_exists(spelling));
            // AddressLookup is built anew on each pass. It has to agree with the repository's own
            // look-ups on every spelling.
            QVERIFY(SubscriberRepository::AddressLookup(*s).contains(spelling));
        }
        QVERIFY(!repo.find_by_email(QStringLiteral("ivy.le@example.org")));
        QVERIFY(!SubscriberRepository::AddressLookup(*s).contains(QStringLiteral("ivy.le@example.org")));
        // The duplicate check also ignores case; otherwise one person could be stored under two
        // spellings.
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, repo.create_with_consent(QStringLiteral("ivy.lee@example.org")));

        // A second spelling stored beside it: one look-up finds the lower-cased one, the other finds both.
        s->exec("INSERT INTO subscribers (email, consent_given, created_at, updated_at) VALUES "
                "('ivy.lee@example.org', 1, '2020-01-02 00:00:00.000000', '2020-01-02 00:00:00.000000')");
        QCOMPARE(repo.find_by_email(QStringLiteral("IVY.lee@example.org"))->email(),
                 QStringLiteral("ivy.lee@example.org"));
        // Returns every stored spelling, where find_by_email settles for one. The row stored first
        // comes first here.
        std::vector<Subscriber> both = repo.find_all_by_email(QStringLiteral("Ivy.Lee@example.ORG"));
        QCOMPARE(both.size(), size_t(2));
        QCOMPARE(both[0].email(), QStringLiteral("Ivy.Lee@Example.org"));

        // Revoking must reach both rows. If it stopped at the preferred spelling, the other would
        // still count as consenting.
        QVERIFY(repo.revoke_consent_by_email(QStringLiteral("ivy.LEE@example.org")));
        for (const Subscriber& each : repo.find_all_by_email(QStringLiteral("ivy.lee@example.org")))
            QVERIFY2(!each.consent_given(), qPrintable(each.email()));
    }

    void findByEmailLogsTheNormalisedAddress() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        // Has to exist before the look-up, as it collects messages from here on.
        test::LogCapture logs;
        repo.find_by_email(QStringLiteral(" Bob@Example.ORG "));
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Finding subscriber by email: bob@example.org")));
    }

    void consentFiltersSplitTheTable() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        // Each subscriber stands for one state: flag and date, flag alone, date alone, and
        // neither. Only the first counts as consenting.
        Subscriber valid(QStringLiteral("valid@example.org"));
        valid.give_consent();
        repo.create(valid);
        Subscriber noDate(QStringLiteral("nodate@example.org"));
        // Sets the flag without a date, which give_consent would also record. Such a row belongs
        // to the unconsented side.
        noDate.set_consent_given(true);
        repo.create(noDate);
        Subscriber revoked(QStringLiteral("revoked@example.org"));
        revoked.give_consent();
        // Revoking clears the flag and keeps the date, so a date by itself must not count as
        // consent.
        revoked.revoke_consent();
        repo.create(revoked);
        add(repo, QStringLiteral("never@example.org"));

        QCOMPARE(test::emails(repo.get_consented_subscribers()), QStringList{QStringLiteral("valid@example.org")});
        QCOMPARE(repo.count_consented(), 1);
        QCOMPARE(test::emails(repo.get_unconsented_subscribers()),
                 (QStringList{QStringLiteral("nodate@example.org"), QStringLiteral("revoked@example.org"),
                              QStringLiteral("never@example.org")}));
        // Limit 1 and offset 1 pick the second of the three above.
        QCOMPARE(test::emails(repo.get_unconsented_subscribers(1, 1)),
                 QStringList{QStringLiteral("revoked@example.org")});
        // One subscriber consents, so skipping one leaves an empty page, not an error.
        QVERIFY(repo.get_consented_subscribers(5, 1).empty());
    }

    // These two searches take an SQL LIKE pattern as it stands: the caller supplies the wildcards.
    // The paged search further down treats the same characters as plain text.
    void likeSearches_data() {
        QTest::addColumn<bool>("byName");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        const QString a = QStringLiteral("alice@example.org"), b = QStringLiteral("bob@test.net"),
                      c = QStringLiteral("carol_x@example.org"), d = QStringLiteral("dan@example.org");
        QTest::newRow("whole address, other case") << false << "ALICE@example.ORG" << QStringList{a};
        // Without wildcards the pattern has to cover the whole address.
        QTest::newRow("no wildcard, part of address") << false << "alice" << QStringList{};
        QTest::newRow("percent") << false << "%example%" << QStringList{a, c, d};
        QTest::newRow("underscore is any one character") << false << "_ob@%" << QStringList{b};
        // "r_l" fits the "rol" in "carol".
        QTest::newRow("underscore inside") << false << "%r_l%" << QStringList{c};
        // The wildcard also matches a real underscore, here the one in "carol_x".
        QTest::newRow("underscore matches itself too") << false << "%ol_x%" << QStringList{c};
        QTest::newRow("injection matches nothing") << false << INJECTION << QStringList{};
        // The subscriber without a name is missing: in SQL a null name is not LIKE anything, not
        // even "%".
        QTest::newRow("name, any") << true << "%" << QStringList{a, b, d};
        QTest::newRow("name, ascii case") << true << "%SMITH%" << QStringList{a, b};
        // LIKE folds only ASCII letters, so "é" finds "Dané" and "É" in the next row does not.
        QTest::newRow("name, non-ascii case is exact") << true << "%é%" << QStringList{d};
        QTest::newRow("name, non-ascii other case") << true << "%É%" << QStringList{};
    }
    void likeSearches() {
        QFETCH(bool, byName);
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        add(repo, QStringLiteral("alice@example.org"), QStringLiteral("Alice Smith"));
        add(repo, QStringLiteral("bob@test.net"), QStringLiteral("Bob smith"));
        add(repo, QStringLiteral("carol_x@example.org"));
        add(repo, QStringLiteral("dan@example.org"), QStringLiteral("Dané"));
        const auto found = byName ? repo.search_by_name(pattern) : repo.search_by_email(pattern);
        QCOMPARE(test::emails(found), expected);
        // Four rows are still there after the injection row as well.
        QCOMPARE(repo.count(), 4);
    }

    void searchLimit() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        for (int i = 0; i < 5; ++i)
            add(repo, QStringLiteral("u%1@example.org").arg(i), QStringLiteral("User"));
        QCOMPARE(repo.search_by_email(QStringLiteral("%"), 2).size(), size_t(2));
        QCOMPARE(repo.search_by_name(QStringLiteral("user"), 3).size(), size_t(3));
        // A limit of 0 means no rows; it is not taken as "no limit".
        QCOMPARE(repo.search_by_email(QStringLiteral("%"), 0).size(), size_t(0));
    }

    // The paged search in SQL must list exactly what the in-memory merge of the two searches lists.
    void searchPageMatchesTheMergedSearches_data() {
        QTest::addColumn<QString>("text");
        // An empty text matches every address, so all eight subscribers are listed in id order.
        QTest::newRow("empty") << "";
        QTest::newRow("one letter") << "a";
        QTest::newRow("capital letter") << "B";
        QTest::newRow("domain") << "example";
        QTest::newRow("name only") << "smith";
        // No stored value holds a percent sign, so nothing is found. Read as a wildcard it would
        // list everyone.
        QTest::newRow("percent") << "%";
        QTest::newRow("underscore") << "_";
        QTest::newRow("no match") << "zzz";
        QTest::newRow("injection") << INJECTION;
        QTest::newRow("mixed case across the at sign") << "ICE@Ex";
        QTest::newRow("accented letter") << "é";
        // Only A-Z fold: "É" does not find "é".
        QTest::newRow("accented capital") << "É";
        QTest::newRow("longer than any value") << "alice@example.org.and.more";
        // As a wildcard the underscore would match the "exa" in "example"; as a character it
        // matches nothing here.
        QTest::newRow("wildcard inside text") << "e_a";
    }
    void searchPageMatchesTheMergedSearches() {
        QFETCH(QString, text);
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        // Name matches interleave with address matches in id order, so the merge order is not id order.
        add(repo, QStringLiteral("zed@nowhere.io"), QStringLiteral("Anna Smith"));
        // For the text "a" the addresses 2, 3, 5, 7 and 8 match, then the names of 1 and 6, so the
        // merged order is 2, 3, 5, 7, 8, 1, 6.
        add(repo, QStringLiteral("alice@example.org"), QStringLiteral("Alice"));
        add(repo, QStringLiteral("x_y@b.example.com"));
        add(repo, QStringLiteral("bob@test.net"), QStringLiteral("Smith"));
        add(repo, QStringLiteral("carl@example.org"), QStringLiteral("Bart"));
        add(repo, QStringLiteral("quinn@qq.io"), QStringLiteral("Bea"));
        add(repo, QStringLiteral("dora@example.org"));
        add(repo, QStringLiteral("renee@example.net"), QStringLiteral("Renée"));

        // The expected answer, worked out without SQL matching. Count, full list and pages below
        // must all agree with it.
        const auto merged = mergedSearch(repo, text);
        QCOMPARE(repo.count_search(text), qint64(merged.size()));
        const SubscriberPage all = repo.search_page_with_total(text);
        QCOMPARE(test::emails(all.rows), test::emails(merged));
        QCOMPARE(all.total, qint64(merged.size()));
        // An empty page still reports the full total, which a pager needs to show its range.
        QCOMPARE(repo.search_page_with_total(text, 0).rows.size(), size_t(0));
        QCOMPARE(repo.search_page_with_total(text, 0).total, qint64(merged.size()));
        // Pages of three at steps of two overlap, so some straddle the change from address matches
        // to name matches. For "a", with 7 matches, offset 6 gives one row and offset 8 none, yet
        // the total stays 7.
        for (int offset = 0; offset <= 8; offset += 2) {
            std::vector<Subscriber> expected;
            // Stops at the end of the list as well as at the page's end, so short and empty pages
            // are expected correctly.
            for (size_t i = size_t(offset); i < merged.size() && i < size_t(offset + 3); ++i)
                expected.push_back(merged[i]);
            const SubscriberPage page = repo.search_page_with_total(text, 3, offset);
            QCOMPARE(test::emails(page.rows), test::emails(expected));
            QCOMPARE(page.total, qint64(merged.size()));
            QCOMPARE(test::emails(repo.search_page(text, 3, offset)), test::emails(expected));
        }
        QCOMPARE(repo.count(), 8);
    }

    // "%" and "_" in the search text are the characters themselves, in the list, its pages and its count.
    void searchTakesWildcardsAsCharacters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        const QString one = QStringLiteral("one@example.org"), three = QStringLiteral("three@example.org");
        QTest::newRow("percent") << "%" << QStringList{three};
        QTest::newRow("underscore") << "_" << QStringList{one};
        QTest::newRow("underscore between") << "a_b" << QStringList{one};
        // "1000 Club" would also match if the percent sign were a wildcard, since "0", then
        // anything, then " C" fits it.
        QTest::newRow("percent between") << "0% C" << QStringList{three};
        // No stored value holds a backslash. The row checks that the character is treated as text
        // and does not disturb the escaping of the others.
        QTest::newRow("backslash") << "\\" << QStringList();
    }
    void searchTakesWildcardsAsCharacters() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        add(repo, QStringLiteral("one@example.org"), QStringLiteral("a_b"));
        add(repo, QStringLiteral("two@example.org"), QStringLiteral("axb"));
        add(repo, QStringLiteral("three@example.org"), QStringLiteral("100% Club"));
        add(repo, QStringLiteral("four@example.org"), QStringLiteral("1000 Club"));
        const SubscriberPage page = repo.search_page_with_total(text);
        QCOMPARE(test::emails(page.rows), expected);
        QCOMPARE(page.total, qint64(expected.size()));
        QCOMPARE(repo.count_search(text), qint64(expected.size()));
        // The first page of one; mid copes with an empty list, so rows without a match need no
        // case of their own.
        QCOMPARE(test::emails(repo.search_page(text, 1, 0)), expected.mid(0, 1));
    }

    // Tags are matched whole, and a tag that holds "%" or "_" finds only itself.
    void tagWithWildcardsMatchesOnlyItself() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        // The look-alikes come first, so a narrowing query that reads wildcards spends the limit on them.
        add(repo, QStringLiteral("b@example.org"), std::nullopt, QStringLiteral("500"));
        add(repo, QStringLiteral("a@example.org"), std::nullopt, QStringLiteral("50%"));
        add(repo, QStringLiteral("d@example.org"), std::nullopt, QStringLiteral("axb"));
        add(repo, QStringLiteral("c@example.org"), std::nullopt, QStringLiteral("a_b"));
        QVERIFY(repo.get_by_tag(QStringLiteral("50%"), 1).empty()); // "%" is no letter: "50%" is no tag on any road
        // "axb" was stored earlier and would use up the limit of 1 if the underscore were read as
        // a wildcard before the limit applied.
        QCOMPARE(test::emails(repo.get_by_tag(QStringLiteral("a_b"), 1)), QStringList{QStringLiteral("c@example.org")});
    }

    // A large table's search pass is split by address range over worker connections: every split gives the one
    // scan's matches, and rows the session has not committed yet still count.
    void splitSearchMatchesOneScan_data() {
        QTest::addColumn<QStringList>("boundaries");
        // No boundary means a single range, the same as one scan. In general, n boundaries cut the
        // addresses into n + 1 ranges.
        QTest::newRow("none") << QStringList();
        QTest::newRow("one") << QStringList{QStringLiteral("k")};
        // A boundary equal to a stored address tests the edges: that row must fall into exactly
        // one of the two ranges that meet there, neither lost nor counted twice.
        QTest::newRow("at stored addresses") << QStringList{
            QStringLiteral("alice@example.org"), QStringLiteral("bob@test.net"), QStringLiteral("zed@nowhere.io")};
        QTest::newRow("below and above every address")
            << QStringList{QString(), QStringLiteral("0"), QStringLiteral("\u00ff")};
        // In byte order "Z" lies after the digits and before the small letters, and "é" after
        // every ASCII character.
        QTest::newRow("capitals and accents") << QStringList{QStringLiteral("Z"), QStringLiteral("\u00e9")};
    }
    void splitSearchMatchesOneScan() {
        QFETCH(QStringList, boundaries);
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        add(repo, QStringLiteral("zed@nowhere.io"), QStringLiteral("Anna Smith"));
        add(repo, QStringLiteral("alice@example.org"), QStringLiteral("Alice"));
        add(repo, QStringLiteral("bob@test.net"), QStringLiteral("Smith"));
        add(repo, QStringLiteral("0800@digits.example"), QStringLiteral("Ren\u00e9e"));
        add(repo, QStringLiteral("emile@exemple.fr"), QStringLiteral("\u00c9mile"));
        add(repo, QStringLiteral("k@k.example"), QStringLiteral("Kim"));
        // The workers read through connections of their own and see committed rows only.
        s->commit();
        // One worker per boundary, which is one fewer than the number of ranges.
        SearchWorkers workers(db.engine(), int(boundaries.size()));
        // Pairs the address matches with the name matches so that one comparison covers both lists
        // and their order.
        const auto ids = [](const SearchMatches& m) { return std::pair{m.by_email, m.by_name}; };
        // Each text is searched twice, split and then as one scan without boundaries or workers,
        // which serves as the reference.
        for (const QString& text : {QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("SMITH"),
                                    QStringLiteral("\u00e9"), QStringLiteral("zzz"), QStringLiteral("k@")})
            QCOMPARE(ids(find_search_matches(*s, text, boundaries, &workers)),
                     ids(find_search_matches(*s, text, {}, nullptr)));
        const SearchMatches smith = find_search_matches(*s, QStringLiteral("smith"), boundaries, &workers);
        // "Smith" occurs in two names and no address; the ids are those of the first and third
        // rows added.
        QCOMPARE(smith.by_email, std::vector<qint64>{});
        QCOMPARE(smith.by_name, (std::vector<qint64>{1, 3}));
        // All six addresses contain an "e".
        QCOMPARE(find_search_matches(*s, QStringLiteral("e"), boundaries, &workers).total(), 6);

        // Row 7 exists only inside this session's open transaction, where a worker's connection
        // cannot see it. It must be found all the same.
        add(repo, QStringLiteral("anna@late.example"));
        QVERIFY(s->inTransaction());
        const SearchMatches anna = find_search_matches(*s, QStringLiteral("anna"), boundaries, &workers);
        QCOMPARE(anna.by_email, std::vector<qint64>{7});
        // "Anna Smith" has id 1. The new row matched by address and has no name, so it is not
        // listed here.
        QCOMPARE(anna.by_name, std::vector<qint64>{1});
        s->rollback();
    }

    // Past a few hundred thousand rows the split points are ascending address quantiles, in SQLite's byte order
    // (capitals and accents included), and the split answer is the one scan's.
    void largeTableSplitsAtAscendingAddresses() {
        test::TempDatabase db;
        auto s = db.session();
        // An empty table is not worth splitting, so it yields no boundaries.
        QVERIFY(search_split_boundaries(*s).isEmpty());
        fillLargeTable(*s);
        const QStringList boundaries = search_split_boundaries(*s);
        // With one core the search keeps to a single scan however many rows there are, so the
        // remaining checks would not apply.
        if (QThread::idealThreadCount() < 2)
            QSKIP("one core: the scan is not split");
        QVERIFY(!boundaries.isEmpty());
        // Compared as UTF-8 bytes, the order SQLite uses for text by default. Equality fails too:
        // two equal boundaries would enclose an empty range and waste a worker.
        for (qsizetype i = 1; i < boundaries.size(); ++i)
            QVERIFY2(boundaries[i - 1].toUtf8() < boundaries[i].toUtf8(), qPrintable(boundaries.join(u' ')));
        SearchWorkers workers(db.engine(), int(boundaries.size()));
        // The texts hit different parts of the data: a common letter, an accented letter found in
        // a fifth of the addresses, and the end of the number before the at sign.
        for (const QString& text : {QStringLiteral("a"), QStringLiteral("\u00e9"), QStringLiteral("99@")}) {
            const SearchMatches split = find_search_matches(*s, text, boundaries, &workers);
            const SearchMatches one = find_search_matches(*s, text, {}, nullptr);
            QCOMPARE(split.by_email, one.by_email);
            QCOMPARE(split.by_name, one.by_name);
        }
    }

    // The split pass runs on connections that outlive it: a second search opens none, and the file is mapped into
    // memory by none of them.
    void splitSearchKeepsItsConnections() {
        if (QThread::idealThreadCount() < 2)
            QSKIP("one core: the scan is not split");
        test::TempDatabase db;
        auto s = db.session();
        fillLargeTable(*s);
        // The links under /proc hold the resolved path, so the temporary file's path has to be
        // resolved before comparing.
        const QString file = QFileInfo(db.path()).canonicalFilePath();
        SubscriberRepository repo(*s);
        // Taken after filling the table, so the session's own descriptors are already in it and
        // any increase comes from the search.
        const QStringList before = openDescriptorsOf(file);
        // Every third of the 210,000 rows is named "Anna", which makes 70,000. No address contains
        // the word.
        QCOMPARE(repo.count_search(QStringLiteral("anna")), 70000);
        const QStringList afterFirst = openDescriptorsOf(file);
        QVERIFY2(afterFirst.size() > before.size(), qPrintable(afterFirst.join(u' ')));
        // The numbers that end in 99 are one in a hundred: 2,100 of 210,000.
        QCOMPARE(repo.search_page_with_total(QStringLiteral("99@"), 50, 0).total, 2100);
        // The same descriptors must be open as after the first search, so connections were neither
        // added nor closed and replaced.
        QCOMPARE(openDescriptorsOf(file), afterFirst);
        QVERIFY(!mappedInMemory(file));
    }

    // A new search text on a table as it was reads no pass of the table: the first search's pass serves every
    // keystroke after it, with the one scan's matches (capitals, accents and rows without a name included), split
    // or not.
    void newTextOnAnUnchangedTableReadsNoPass_data() {
        searchCopySizes();
    }
    void newTextOnAnUnchangedTableReadsNoPass() {
        QFETCH(int, rows);
        test::TempDatabase db;
        auto s = db.session();
        fillLargeTable(*s, rows);
        SubscriberRepository repo(*s);
        // This first search reads the table and fills the copy; the page counts below start after
        // it.
        QVERIFY(repo.count_search(QStringLiteral("anna")) > 0);
        // The texts cover folding ("A1"), an accent that matches and its capital that does not, a
        // name with a space ("NNA 3"), a part common to every address, and "zz", which finds
        // nothing.
        for (const QString& text :
             {QStringLiteral("a"), QStringLiteral("A1"), QStringLiteral("\u00e9"), QStringLiteral("\u00c9"),
              QStringLiteral("99@"), QStringLiteral("NNA 3"), QStringLiteral("@example.org"), QStringLiteral("zz")}) {
            const qint64 visitedBefore = pagesVisited(*s);
            // A page of one row keeps the reads small: the match comes from memory, and just that
            // row is fetched by id.
            const SubscriberPage page = repo.search_page_with_total(text, 1, 0);
            // The one row's look-up by id, where a pass reads the table's hundreds of pages.
            const qint64 visited = pagesVisited(*s) - visitedBefore;
            QVERIFY2(visited < 20, qPrintable(text + QStringLiteral(": ") + QString::number(visited)));
            // The reference scan reads the whole table on this session, so it has to come after
            // the page count is taken.
            const SearchMatches one = find_search_matches(*s, text, {}, nullptr);
            QCOMPARE(page.total, one.total());
            // A text without matches gives no row, and front() on an empty list would be
            // undefined.
            if (one.total() > 0)
                QCOMPARE(*page.rows.front().id, one.page(0, 1).front());
            std::vector<qint64> all;
            // No limit here and -1 in the scan's page both ask for everything, so the complete
            // order is compared and not just the first row.
            for (const Subscriber& sub : repo.search_page_with_total(text, std::nullopt, 0).rows)
                all.push_back(*sub.id);
            QCOMPARE(all, one.page(0, -1));
        }
    }

    // Paging a search reads the page's rows alone, until the table changes: a commit of another connection, or a
    // change of the session itself, committed or not, is seen by the next page.
    void pagingReadsThePageUntilTheTableChanges() {
        test::TempDatabase db;
        auto s = db.session();
        // Even numbers are named "Anna", giving 25,000 matches by name. No address contains the
        // word, which makes later address matches easy to spot.
        s->execScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
                      "INSERT INTO subscribers (email, name, consent_given, created_at, updated_at) "
                      "SELECT 'person' || i || '@example.org', CASE WHEN i % 2 = 0 THEN 'Anna ' || i END, 0, "
                      "'2026-01-01 00:00:00', '2026-01-01 00:00:00' FROM n");
        s->commit();
        SubscriberRepository repo(*s);
        QCOMPARE(repo.search_page_with_total(QStringLiteral("anna"), 50, 0).total, 25000);
        const qint64 visitedBefore = pagesVisited(*s);
        // Offset 24950 with 50 rows is the last full page of 25,000, so it ends with row 50000.
        const SubscriberPage last = repo.search_page_with_total(QStringLiteral("anna"), 50, 24950);
        QCOMPARE(last.rows.size(), size_t(50));
        QCOMPARE(last.rows.back().email(), QStringLiteral("person50000@example.org"));
        QCOMPARE(repo.count_search(QStringLiteral("anna")), 25000);
        // 50 look-ups by id and the count: a few hundred pages, where one pass over the rows reads thousands.
        const qint64 visited = pagesVisited(*s) - visitedBefore;
        QVERIFY2(visited < 1000, qPrintable(QString::number(visited)));

        {
            // A session in a scope of its own: it commits and is closed again before the search is
            // repeated.
            auto other = db.session();
            SubscriberRepository(*other).create_with_consent(QStringLiteral("anna@other.example"));
            other->commit();
        }
        SubscriberPage page = repo.search_page_with_total(QStringLiteral("anna"), 1, 0);
        QCOMPARE(page.total, 25001);
        // The newcomer has the highest id but is listed first, because address matches come before
        // name matches.
        QCOMPARE(page.rows.front().email(), QStringLiteral("anna@other.example"));

        add(repo, QStringLiteral("anna@own.example"));
        // The session's own uncommitted row counts at once, and the rollback below takes it out of
        // the result again.
        QCOMPARE(repo.count_search(QStringLiteral("anna")), 25002);
        s->rollback();
        QCOMPARE(repo.count_search(QStringLiteral("anna")), 25001);
        // Row 50000 was a name match, so the total falls from 25001 to 25000.
        QVERIFY(repo.delete_by_id(50000));
        s->commit();
        // The matches are now one address followed by 24,999 names, so the last page ends at
        // 49998, the highest even id left.
        page = repo.search_page_with_total(QStringLiteral("anna"), 50, 24950);
        QCOMPARE(page.total, 25000);
        QCOMPARE(page.rows.back().email(), QStringLiteral("person49998@example.org"));
    }

    // A commit that changes no subscriber leaves the copy of the table as it is: a running send writes delivery rows
    // every few milliseconds. One that changes subscribers (whoever writes: another connection, or the searching
    // session itself) brings the copy up to date with the rows it changed alone, however it changed them; a change
    // rolled back leaves the results as they were. What the rows of a commit cannot tell (every row at once, another
    // program's commit) has the table read again.
    void aCommitBringsTheCopyUpToDateWithTheRowsItChanged_data() {
        QTest::addColumn<QString>("writer"); // own, other, or elsewhere (a connection the program does not watch)
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("rollBack");
        // The total expected for both "ann" and "anna" once the writer is done, starting from
        // 25000.
        QTest::addColumn<int>("named");
        QTest::addColumn<bool>("pass"); // the next search reads the whole table again
        const QString delivery = QStringLiteral(
            "INSERT INTO delivery_logs (campaign_id, subscriber_id, status, timestamp, created_at, updated_at) "
            "SELECT 1, id, 'sent', '2026-01-01 00:00:00', '2026-01-01 00:00:00', '2026-01-01 00:00:00' "
            "FROM subscribers WHERE id <= 50");
        const QString campaign = QStringLiteral("UPDATE campaigns SET status = 'sending' WHERE id = 1");
        const QString inserted =
            QStringLiteral("INSERT INTO subscribers (email, name, consent_given, created_at, updated_at) VALUES "
                           "('new@example.org', 'Anna New', 0, '2026-01-01 00:00:00', '2026-01-01 00:00:00')");
        const QString other = QStringLiteral("other");
        QTest::newRow("delivery rows") << other << delivery << false << 25000 << false;
        QTest::newRow("campaign") << other << campaign << false << 25000 << false;
        QTest::newRow("own campaign") << QStringLiteral("own") << campaign << false << 25000 << false;
        // The insert is undone inside the script before a second transaction commits. Rows noted
        // during the first must not be applied when the second commits, so the total stays at
        // 25000.
        QTest::newRow("rolled back, then a campaign")
            << other << inserted + QStringLiteral("; ROLLBACK; BEGIN; ") + campaign << false << 25000 << false;
        QTest::newRow("insert") << other << inserted << false << 25001 << false;
        QTest::newRow("own insert") << QStringLiteral("own") << inserted << false << 25001 << false;
        // Row 2 is "Anna 2", and without its name it matches no longer.
        QTest::newRow("name gone") << other << QStringLiteral("UPDATE subscribers SET name = NULL WHERE id = 2")
                                   << false << 24999 << false;
        // Row 1 had no name. The capitals check that changed rows are folded in the same way as
        // those read in a full pass.
        QTest::newRow("name given") << other << QStringLiteral("UPDATE subscribers SET name = 'ANNA' WHERE id = 1")
                                    << false << 25001 << false;
        QTest::newRow("address") << other
                                 << QStringLiteral("UPDATE subscribers SET email = 'anna@example.org' WHERE id = 1")
                                 << false << 25001 << false;
        QTest::newRow("own address") << QStringLiteral("own")
                                     << QStringLiteral("UPDATE subscribers SET email = 'anna@example.org' WHERE id = 1")
                                     << false << 25001 << false;
        // The total stays the same, but the match has moved from id 2 to id 90002. The comparison
        // of ids at the end of the test is what shows a stale entry.
        QTest::newRow("id") << other << QStringLiteral("UPDATE subscribers SET id = 90002 WHERE id = 2") << false
                            << 25000 << false;
        // The address belongs to row 2, so REPLACE removes that row and adds one with a new id and
        // no name. The removal is a side effect of an insert, and the total drops by one.
        QTest::newRow("replaced") << other
                                  << QStringLiteral("INSERT OR REPLACE INTO subscribers (email, consent_given, "
                                                    "created_at, updated_at) VALUES ('person2@example.org', 0, "
                                                    "'2026-01-01 00:00:00', '2026-01-01 00:00:00')")
                                  << false << 24999 << false;
        QTest::newRow("delete") << other << QStringLiteral("DELETE FROM subscribers WHERE id = 2") << false << 24999
                                << false;
        // Row 2 ends as it began, row 4 is gone and one "Anna New" is added: 25000 - 1 + 1.
        // Several changes to one row must leave its final state in the copy.
        QTest::newRow("changed and changed back")
            << other
            << QStringLiteral("UPDATE subscribers SET name = NULL WHERE id = 2; UPDATE subscribers SET name = 'Anna 2' "
                              "WHERE id = 2; DELETE FROM subscribers WHERE id = 4; ") +
                   inserted
            << false << 25000 << false;
        // Nothing is left to match, and a full read is allowed. Delivery rows refer to
        // subscribers, so they are deleted first.
        QTest::newRow("delete all") << other << QStringLiteral("DELETE FROM delivery_logs; DELETE FROM subscribers")
                                    << false << 0 << true;
        // The import sets its own checkpoint size before its commit.
        QTest::newRow("insert with no automatic checkpoint")
            << other << QStringLiteral("PRAGMA wal_autocheckpoint=0; ") + inserted << false << 25001 << false;
        // The change never reached the table, so the search must neither show it nor read the
        // table again.
        QTest::newRow("rolled back insert") << other << inserted << true << 25000 << false;
        QTest::newRow("own rolled back delete")
            << QStringLiteral("own") << QStringLiteral("DELETE FROM subscribers WHERE id = 2") << true << 25000
            << false;
        // The program sees that the file changed but not which rows, so the right total takes a
        // full read.
        QTest::newRow("another program's update")
            << QStringLiteral("elsewhere") << QStringLiteral("UPDATE subscribers SET name = NULL WHERE id = 2") << false
            << 24999 << true;
        // Emptied (with no call per row) and filled again to the same ids and count.
        QTest::newRow("another program's new rows")
            << QStringLiteral("elsewhere")
            << QStringLiteral("DELETE FROM subscribers; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
                              "n WHERE i < 50000) INSERT INTO subscribers (id, email, name, consent_given, created_at, "
                              "updated_at) SELECT i, 'person' || i || '@example.org', CASE WHEN i % 4 = 0 THEN 'Anna' "
                              "END, 0, '2026-01-01 00:00:00', '2026-01-01 00:00:00' FROM n")
            << false << 12500 << true;
    }
    void aCommitBringsTheCopyUpToDateWithTheRowsItChanged() {
        QFETCH(QString, writer);
        QFETCH(QString, sql);
        QFETCH(bool, rollBack);
        QFETCH(int, named);
        QFETCH(bool, pass);
        test::TempDatabase db;
        auto s = db.session();
        s->execScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
                      "INSERT INTO subscribers (email, name, consent_given, created_at, updated_at) "
                      "SELECT 'person' || i || '@example.org', CASE WHEN i % 2 = 0 THEN 'Anna ' || i END, 0, "
                      "'2026-01-01 00:00:00', '2026-01-01 00:00:00' FROM n");
        // Gives the campaign with id 1 that the delivery and campaign statements refer to.
        s->execScript("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) VALUES "
                      "('C', 'S', 'B', 'draft', '2026-01-01 00:00:00', '2026-01-01 00:00:00')");
        // Closes the setup's transaction: the writer begins its own below, on this same session in
        // the "own" rows.
        s->commit();
        SubscriberRepository repo(*s);
        // Fills the copy before the writer runs; without this the next search would need a full
        // read in every case.
        QCOMPARE(repo.count_search(QStringLiteral("anna")), 25000);

        if (writer == QLatin1String("elsewhere")) {
            commitElsewhere(db.path(), sql);
        } else {
            auto other = db.session();
            // The three kinds of writer share the checks below. The second session is opened in
            // the "own" case too but stays idle there.
            Session& session = writer == QLatin1String("own") ? *s : *other;
            // Everything in the script then belongs to one transaction, which the rollback can
            // take back as a whole.
            session.begin();
            session.execScript(sql.toUtf8().constData());
            if (rollBack)
                session.rollback();
            else
                session.commit();
        }

        // Read after the write, so pages the session touched while writing do not count against
        // the search.
        const qint64 visitedBefore = pagesVisited(*s);
        // The text differs from the "anna" searched before, so the earlier result cannot simply be
        // handed back.
        const SubscriberPage page = repo.search_page_with_total(QStringLiteral("ann"), 1, 0);
        const qint64 visited = pagesVisited(*s) - visitedBefore;
        QCOMPARE(page.total, qint64(named));
        // The changed rows and the one look-up by id, where a pass reads the table's hundreds of pages.
        if (!pass)
            QVERIFY2(visited < 40, qPrintable(QString::number(visited)));
        QCOMPARE(repo.count_search(QStringLiteral("anna")), named);
        // The plain scan is the reference for the ids and their order. It reads the whole table,
        // hence its place after the page count.
        const SearchMatches one = find_search_matches(*s, QStringLiteral("ann"), {}, nullptr);
        std::vector<qint64> all;
        for (const Subscriber& sub : repo.search_page_with_total(QStringLiteral("ann"), std::nullopt, 0).rows)
            all.push_back(*sub.id);
        QCOMPARE(all, one.page(0, -1));
    }

    // On a large table a commit that changes the subscribers has the copy brought up to date off the session's
    // thread: the next keystroke scans memory and finds the change, whether it comes during that work (it waits) or
    // after. Another program's commit, which tells no rows, has the keystroke read the table again.
    void aLargeCopyIsBroughtUpToDateOffTheSessionsThread() {
        test::TempDatabase db;
        auto s = db.session();
        fillLargeTable(*s);
        SubscriberRepository repo(*s);
        // Searches once so that a copy exists to be updated, and keeps the starting total of
        // 70,000.
        const qint64 named = repo.count_search(QStringLiteral("anna"));
        auto other = db.session();
        // The commits run in this order on one table, so each total builds on those before it.
        const struct {
            const char* sql;
            bool elsewhere;
            qint64 total;
        } commits[] = {
            {"INSERT INTO subscribers (email, name, consent_given, created_at, updated_at) VALUES "
             "('zz@example.org', 'Anna New', 0, '2026-01-01 00:00:00', '2026-01-01 00:00:00')",
             false, named + 1},
            {"UPDATE subscribers SET name = NULL WHERE id IN (3, 6, 9)", false, named - 2},
            {"DELETE FROM subscribers WHERE id = 12", false, named - 3},
            {"UPDATE subscribers SET email = 'anna.' || email WHERE id IN (1, 2, 15)", false, named - 1},
            {"UPDATE subscribers SET name = 'Bob' WHERE id % 3 = 0", false, 4},
            // The known ids and count again, other names.
            {"DELETE FROM subscribers; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
             "210000) INSERT INTO subscribers (id, email, name, consent_given, created_at, updated_at) SELECT i, "
             "'p' || i || '@example.org', CASE WHEN i % 7 = 0 THEN 'Anna' END, 0, '2026-01-01 00:00:00', "
             "'2026-01-01 00:00:00' FROM n WHERE i <> 12",
             true, 30000},
        };
        // After "Anna New" (+1), three names go (-2 in all) and row 12 is deleted (-3). New
        // addresses make 1 and 2 match, while 15 already did by name (-1). Renaming every third
        // row then leaves four matches: the addresses of 1, 2 and 15, and "Anna New", whose id
        // 210001 is not divisible by 3. The last commit names every seventh row, 30,000 in all.
        for (const auto& commit : commits) {
            if (commit.elsewhere) {
                commitElsewhere(db.path(), QString::fromUtf8(commit.sql));
            } else {
                // The whole script is one transaction, so the copy has a single commit to follow.
                // commitElsewhere adds its own BEGIN and COMMIT.
                other->begin();
                other->execScript(commit.sql);
                other->commit();
            }
            const qint64 visitedBefore = pagesVisited(*s);
            // Searched straight after the commit, so the update may still be under way; the result
            // must include it either way.
            const SubscriberPage page = repo.search_page_with_total(QStringLiteral("ANNA"), 1, 0);
            const qint64 visited = pagesVisited(*s) - visitedBefore;
            QCOMPARE(page.total, commit.total);
            // Updating happens outside this session, so its page count stays low even when a third
            // of the names changed. The limit is lifted for the commit that forces a full read.
            if (!commit.elsewhere)
                QVERIFY2(visited < 20, qPrintable(QString::number(visited)));
            QCOMPARE(find_search_matches(*s, QStringLiteral("ANNA"), {}, nullptr).total(), commit.total);
        }
    }

    // The copy read ahead (as the subscriber page does once it is shown) serves the first keystroke: it reads no
    // pass on the session, and a commit meanwhile is in the result.
    void aCopyReadAheadServesTheFirstKeystroke_data() {
        searchCopySizes();
    }
    void aCopyReadAheadServesTheFirstKeystroke() {
        QFETCH(int, rows);
        test::TempDatabase db;
        auto s = db.session();
        fillLargeTable(*s, rows);
        // The expected number comes from a plain scan made before the repository exists, so it
        // does not depend on the copy under test.
        const qint64 named = find_search_matches(*s, QStringLiteral("anna"), {}, nullptr).total();
        SubscriberRepository repo(*s);
        // Starts the reading that the first search would otherwise do. The search below has to
        // cope whether it has finished or not.
        repo.read_search_ahead();
        auto other = db.session();
        // Row 1 has no name after filling, so this adds exactly one match. The commit falls
        // between reading ahead and the first search.
        other->exec("UPDATE subscribers SET name = 'Anna' WHERE id = 1");
        other->commit();
        const qint64 visitedBefore = pagesVisited(*s);
        // The first search of this repository. The total includes the commit, and the page count
        // below shows that the session read no full pass for it.
        QCOMPARE(repo.count_search(QStringLiteral("anna")), named + 1);
        const qint64 visited = pagesVisited(*s) - visitedBefore;
        QVERIFY2(visited < 20, qPrintable(QString::number(visited)));
    }

    void createWithConsent() {
        test::TempDatabase db;
        // Fixes the current time, microseconds included, so the consent date can be compared
        // exactly.
        test::FakeClock clock(DateTime::fromParts(2024, 5, 6, 7, 8, 9, 123456));
        auto s = db.session();
        SubscriberRepository repo(*s);
        Subscriber created = repo.create_with_consent(QStringLiteral("  New@Example.org "), QStringLiteral("New"));
        QVERIFY(created.id.has_value());
        QCOMPARE(created.email(), QStringLiteral("new@example.org"));
        // Read back from the database, so the checks cover what was stored and not just the object
        // returned.
        auto stored = repo.get_by_id(*created.id);
        QVERIFY(stored->consent_given());
        QCOMPARE(stored->consent_date(), OptDateTime(DateTime::fromParts(2024, 5, 6, 7, 8, 9, 123456)));
        QCOMPARE(stored->name(), std::optional<QString>(QStringLiteral("New")));
        QCOMPARE(repo.count_consented(), 1);
    }

    void createWithConsentRefusals_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        // This message repeats the address as typed, with its leading blank, while the one for a
        // malformed address shows the trimmed, lower-cased form.
        QTest::newRow("stored in other case") << " TAKEN@example.org"
                                              << "Email already exists:  TAKEN@example.org";
        QTest::newRow("empty") << ""
                               << "Email address is required";
        QTest::newRow("malformed") << "Not An Address"
                                   << "Invalid email format: not an address";
    }
    void createWithConsentRefusals() {
        QFETCH(QString, email);
        QFETCH(QString, message);
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        add(repo, QStringLiteral("taken@example.org"));
        try {
            // The call has to throw; otherwise QFAIL ends the test. Catching by hand gives access
            // to the message, which differs per row.
            repo.create_with_consent(email);
            QFAIL("no error");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), message);
        }
        // Only the subscriber stored at the start remains; a refused address adds none.
        QCOMPARE(repo.count(), 1);
    }

    void revokeConsentByEmail() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        Subscriber sub = repo.create_with_consent(QStringLiteral("r@example.org"));
        // Kept to show that revoking leaves the date of the consent in place.
        const OptDateTime date = sub.consent_date();
        test::LogCapture logs;

        QVERIFY(repo.revoke_consent_by_email(QStringLiteral("R@example.org")));
        // The log has the address as the caller typed it, not the stored spelling.
        QVERIFY(logs.contains(QStringLiteral("INFO - Revoked consent for: R@example.org")));
        auto stored = repo.get_by_id(*sub.id);
        QVERIFY(!stored->consent_given());
        QCOMPARE(stored->consent_date(), date);
        QCOMPARE(repo.count_consented(), 0);
        // Revoking again still finds the subscriber.
        QVERIFY(repo.revoke_consent_by_email(QStringLiteral("r@example.org")));

        // An unknown address gives false and a warning in the log, not an exception.
        QVERIFY(!repo.revoke_consent_by_email(QStringLiteral("missing@example.org")));
        QVERIFY(logs.contains(
            QStringLiteral("WARNING - Cannot revoke consent: subscriber not found: missing@example.org")));
    }

    void getAllTagsKeepsSpellingsAndSortsWithoutCase() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        QVERIFY(repo.get_all_tags().isEmpty());
        add(repo, QStringLiteral("a@example.org"), std::nullopt, QStringLiteral("vip, donor"));
        // The two commas enclose an empty entry, which must not become a tag. "donor" occurs for a
        // second time and is listed once.
        add(repo, QStringLiteral("b@example.org"), std::nullopt, QStringLiteral("VIP,,donor"));
        add(repo, QStringLiteral("c@example.org"), std::nullopt, QStringLiteral(""));
        add(repo, QStringLiteral("d@example.org"));
        const QStringList tags = repo.get_all_tags();
        // "donor", "vip" and "VIP": spellings that differ in case are separate entries here,
        // although get_by_tag treats them as one.
        QCOMPARE(tags.size(), 3);
        QCOMPARE(tags[0], QStringLiteral("donor"));
        // Sorted without case, "vip" and "VIP" rank equal, so their order is left open and they
        // are compared as a set.
        QCOMPARE(QSet<QString>(tags.begin() + 1, tags.end()),
                 (QSet<QString>{QStringLiteral("vip"), QStringLiteral("VIP")}));
    }

    void getByTagMatchesWholeTagsWithoutAsciiCase_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("vip") << "vip" << QStringList{QStringLiteral("a@example.org"), QStringLiteral("b@example.org")};
        QTest::newRow("blanks around") << "  vip "
                                       << QStringList{QStringLiteral("a@example.org"), QStringLiteral("b@example.org")};
        QTest::newRow("capitals") << "VIP"
                                  << QStringList{QStringLiteral("a@example.org"), QStringLiteral("b@example.org")};
        // Tags are compared whole: this finds the longer tag, and "vip" above does not find it.
        QTest::newRow("longer tag") << "vip-gold" << QStringList{QStringLiteral("c@example.org")};
        QTest::newRow("non-ascii exact") << "élite" << QStringList{QStringLiteral("d@example.org")};
        // Unlike the name search, tags match across case for accented letters too.
        QTest::newRow("non-ascii other case") << "Élite" << QStringList{QStringLiteral("d@example.org")};
        QTest::newRow("wildcard is no tag") << "v%" << QStringList{};
        QTest::newRow("nobody") << "unknown" << QStringList{};
        // A blank tag finds nobody. It must not be taken as "any tag", nor match the subscriber
        // who has none.
        QTest::newRow("blank") << "  " << QStringList{};
    }
    void getByTagMatchesWholeTagsWithoutAsciiCase() {
        QFETCH(QString, tag);
        QFETCH(QStringList, expected);
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        add(repo, QStringLiteral("a@example.org"), std::nullopt, QStringLiteral("VIP"));
        add(repo, QStringLiteral("b@example.org"), std::nullopt, QStringLiteral("donor, vip"));
        add(repo, QStringLiteral("c@example.org"), std::nullopt, QStringLiteral("vip-gold"));
        add(repo, QStringLiteral("d@example.org"), std::nullopt, QStringLiteral("élite"));
        add(repo, QStringLiteral("e@example.org"));
        QCOMPARE(test::emails(repo.get_by_tag(tag)), expected);
        // The count has to follow the same matching rules as the list, or a pager would offer
        // pages that do not exist.
        QCOMPARE(repo.count_by_tag(tag), qint64(expected.size()));
    }

    // Limit and offset page the subscribers who carry the tag: a row that only holds its letters (vip-gold) takes
    // no place on a page.
    void getByTagPagesTheSubscribersWithTheTag() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        // Stored first on purpose: it contains the letters "vip", so applying the limit before the
        // whole-tag check would give an empty first page.
        add(repo, QStringLiteral("gold@example.org"), std::nullopt, QStringLiteral("vip-gold"));
        add(repo, QStringLiteral("a@example.org"), std::nullopt, QStringLiteral("vip"));
        add(repo, QStringLiteral("b@example.org"), std::nullopt, QStringLiteral("vip"));
        QCOMPARE(test::emails(repo.get_by_tag(QStringLiteral("vip"), 1)), QStringList{QStringLiteral("a@example.org")});
        // Offset 1 skips one subscriber who carries the tag, not one row that merely contains its
        // letters.
        QCOMPARE(test::emails(repo.get_by_tag(QStringLiteral("vip"), 1, 1)),
                 QStringList{QStringLiteral("b@example.org")});
        QCOMPARE(repo.count_by_tag(QStringLiteral("vip")), 2);
    }
};

QTEST_GUILESS_MAIN(TestSubscriberRepository)
#include "test_subscriber_repository.moc"
