/*
 * Exercises the database layer against real SQLite files: transactions and savepoints, foreign
 * keys, durability, logging of statement parameters, and refusal to write when the file is damaged
 * or its lock is not held. Each Session works through an Engine, and sessions of one engine share
 * its state, which is why several tests open two sessions and expect what happens on one to affect
 * the other. Tests that pass false to TempDatabase create their own tables; the others use
 * subscribers and tags, which are already there.
 */
#include "models/database.h"
#include "models/database_error_text.h"
#include "models/database_instance_lock.h"
#include "support/log_capture.h"
#include "support/temp_database.h"

#include <QFile>
#include <QtTest>
#include <functional>
#include <sqlite3.h>

using namespace vonnel;

class TestDatabase : public QObject {
    Q_OBJECT
private slots:
    void sessionScopeRollsBackOnFailure() {
        test::TempDatabase db(false);
        {
            // This session lives only in the inner block, so it is gone before session_scope
            // starts writing.
            auto s = db.session();
            s->execScript("CREATE TABLE t (id INTEGER NOT NULL, v VARCHAR(10), PRIMARY KEY (id))");
        }
        bool thrown = false;
        try {
            // Both inserts succeed before the throw, so the count of 0 below can only come from a
            // rollback. The exception must also reach the caller unchanged, which the comparison
            // with "boom" confirms.
            session_scope([](Session& s) {
                s.exec("INSERT INTO t (v) VALUES (?)", QStringLiteral("a"));
                s.exec("INSERT INTO t (v) VALUES (?)", QStringLiteral("b"));
                throw std::runtime_error("boom");
            });
        } catch (const std::runtime_error& e) {
            thrown = QString::fromUtf8(e.what()) == QLatin1String("boom");
        }
        QVERIFY(thrown);
        auto s = db.session();
        QCOMPARE(s->scalarInt("SELECT count(*) FROM t").value_or(-1), 0);
        // A body that returns normally is committed without asking, as the other session sees the
        // row straight away.
        session_scope([](Session& s) { s.exec("INSERT INTO t (v) VALUES (?)", QStringLiteral("c")); });
        QCOMPARE(s->scalarInt("SELECT count(*) FROM t").value_or(-1), 1);
    }

    // SQLite enforces foreign keys only on connections that switch them on, so this checks the
    // session's own setup as well as the schema.
    void foreignKeysAreEnforced() {
        test::TempDatabase db(false);
        auto s = db.session();
        s->execScript("CREATE TABLE p (id INTEGER NOT NULL, PRIMARY KEY (id));"
                      "CREATE TABLE c (p_id INTEGER, id INTEGER NOT NULL, PRIMARY KEY (id),"
                      " FOREIGN KEY(p_id) REFERENCES p (id) ON DELETE CASCADE)");
        QVERIFY_THROWS_EXCEPTION(IntegrityError, s->exec("INSERT INTO c (p_id) VALUES (?)", 42));
        // Ends the transaction of the failed insert, so that the statements below start afresh.
        s->rollback();
        s->exec("INSERT INTO p (id) VALUES (1)");
        s->exec("INSERT INTO c (p_id) VALUES (1)");
        // Removing the parent row must also remove its child through ON DELETE CASCADE, which
        // leaves 0 rows in c.
        s->exec("DELETE FROM p WHERE id = 1");
        QCOMPARE(s->scalarInt("SELECT count(*) FROM c").value_or(-1), 0);
    }

    void twoSessionsSeeCommittedWritesOnly() {
        test::TempDatabase db(false);
        auto a = db.session();
        auto b = db.session();
        a->execScript("CREATE TABLE t (id INTEGER NOT NULL, PRIMARY KEY (id))");
        a->exec("INSERT INTO t (id) VALUES (1)");
        QCOMPARE(a->scalarInt("SELECT count(*) FROM t").value_or(-1), 1);
        // The table is already visible to b although a has not called commit, so execScript's
        // change is in the file; only the row inserted afterwards is still pending.
        QCOMPARE(b->scalarInt("SELECT count(*) FROM t").value_or(-1), 0);
        a->commit();
        // The earlier count on b must not leave a read transaction open, or b would keep its old
        // snapshot and still see 0.
        QCOMPARE(b->scalarInt("SELECT count(*) FROM t").value_or(-1), 1);
    }

    void savepointUndoesOnlyItsOwnWork() {
        test::TempDatabase db(false);
        auto s = db.session();
        s->execScript("CREATE TABLE t (v VARCHAR(5) NOT NULL, id INTEGER NOT NULL, PRIMARY KEY (id), UNIQUE (v))");
        s->exec("INSERT INTO t (v) VALUES ('a')");
        {
            Session::Savepoint sp(*s);
            // The repeated 'a' breaks the UNIQUE rule inside the savepoint.
            QVERIFY_THROWS_EXCEPTION(IntegrityError, s->exec("INSERT INTO t (v) VALUES ('a')"));
            // Goes back to the savepoint only. The first 'a' was inserted before it and survives,
            // so with 'b' the final count is 2; a full rollback would leave 1.
            sp.rollback();
        }
        s->exec("INSERT INTO t (v) VALUES ('b')");
        s->commit();
        QCOMPARE(s->scalarInt("SELECT count(*) FROM t").value_or(-1), 2);
    }

    void echoMasksSecretParameters_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        // The same two values are used for each row and only the SQL differs. Here token is first
        // in the column list, so the first parameter is masked and the 7 stays readable.
        QTest::newRow("insert") << "INSERT INTO unsubscribe_tokens (token, subscriber_id) VALUES (?, ?)"
                                << "('***', 7)";
        // In a condition the mask follows the column that the placeholder is compared with.
        QTest::newRow("where") << "SELECT id FROM unsubscribe_tokens WHERE token = ? AND subscriber_id = ?"
                               << "('***', 7)";
        // An email column is not masked, so both values appear as they are.
        QTest::newRow("plain") << "SELECT id FROM subscribers WHERE email = ? AND id = ?"
                               << "('abc', 7)";
    }
    void echoMasksSecretParameters() {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        const QByteArray utf8 = sql.toUtf8();
        QCOMPARE(describe_sql_params(utf8.constData(), {toSql(QStringLiteral("abc")), toSql(7)}), expected);
    }

    // Every connection waits for the disk on commit, so a committed "sent" mark survives a power cut.
    void connectionsCommitDurably() {
        test::TempDatabase db(false);
        auto a = db.session();
        auto b = db.session();
        // The synchronous setting belongs to a connection and is not stored in the file, so both
        // sessions are asked.
        QCOMPARE(a->scalarInt("PRAGMA synchronous").value_or(-1), 2); // FULL
        QCOMPARE(b->scalarInt("PRAGMA synchronous").value_or(-1), 2);
        auto q = a->query("PRAGMA journal_mode");
        QVERIFY(q.next());
        QCOMPARE(q.toText(0), QStringLiteral("wal"));
    }

    // A bound value cannot forge a log line: line breaks and other controls are escaped, and so is the quote.
    void echoEscapesControlCharacters_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // The line break becomes the visible characters \r\n, so the forged entry stays inside the
        // quoted value.
        QTest::newRow("crlf") << QStringLiteral("Ann\r\n2024-01-01 00:00:00,000 - vonnel_app.main - INFO - forged")
                              << QStringLiteral(
                                     "('Ann\\r\\n2024-01-01 00:00:00,000 - vonnel_app.main - INFO - forged')");
        // The literal is split after \x07 because a hex escape takes in every hex digit that
        // follows, and "c" is one. The NUL is appended as a QChar.
        QTest::newRow("tab, bell, nul") << QStringLiteral("a\tb\x07"
                                                          "c") +
                                               QChar(0)
                                        << QStringLiteral("('a\\tb\\x07c\\x00')");
        QTest::newRow("unicode line separators")
            << QStringLiteral("a\u2028b\u0085c") << QStringLiteral("('a\\u2028b\\x85c')");
        // Backslashes are doubled as well as quotes escaped, so an escaped character cannot be
        // confused with a backslash typed by the user.
        QTest::newRow("quote and backslash")
            << QStringLiteral("O'Brien \\ Co") << QStringLiteral("('O\\'Brien \\\\ Co')");
        QTest::newRow("plain letters kept") << QStringLiteral("Zoë Ünal") << QStringLiteral("('Zoë Ünal')");
    }
    void echoEscapesControlCharacters() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const QString described = describe_sql_params("SELECT id FROM subscribers WHERE name = ?", {toSql(value)});
        QCOMPARE(described, expected);

        // Through a real echoing session: the parameters stay on one line.
        test::TempDatabase db;
        // The second argument turns the echo on. The engine is separate from the one inside db but
        // opens the same file.
        auto echoing = std::make_shared<Engine>(QStringLiteral("sqlite:///") + db.path(), true);
        Session s(echoing);
        test::LogCapture logs;
        s.scalarInt("SELECT count(*) FROM subscribers WHERE name = ?", value);
        // Counting the lines shows that the parameters were logged exactly once; without it, the
        // check for line breaks would also pass on an empty log.
        int parameterLines = 0;
        for (const QString& line : logs.lines()) {
            QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line));
            parameterLines += line.contains(QStringLiteral("[parameters] ")) ? 1 : 0;
        }
        QCOMPARE(parameterLines, 1);
    }

    // Once any statement meets damage, no session of the engine writes again, and the user reads what to do instead
    // of SQLite's words; the file keeps every byte it had.
    void damageMetOnceStopsEveryWrite() {
        test::TempDatabase db;
        {
            auto s = db.session();
            // The recursive query produces the numbers 1 to 2000. That many addresses make the
            // email index outgrow a single page, so its root becomes an interior page that each
            // lookup must read.
            s->execScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                          "INSERT INTO subscribers (email, consent_given, created_at, updated_at) "
                          "SELECT 'friend' || i || '@example.org', 1, '2024-01-01', '2024-01-01' FROM n");
        }
        qint64 rootPage = 0;
        {
            auto s = db.session();
            rootPage = s->scalarInt("SELECT rootpage FROM sqlite_master WHERE name = 'ix_subscribers_email'").value();
        }
        // Its interior page overwritten from outside while nothing has the file open.
        {
            QFile f(db.path());
            QVERIFY(f.open(QIODevice::ReadWrite));
            // SQLite numbers its pages from 1, so page 5 would start at byte 16384. The
            // calculation relies on a page size of 4096 bytes.
            QVERIFY(f.seek((rootPage - 1) * 4096));
            f.write(QByteArray(4096, char(0x5a)));
        }
        // A new engine starts with new connections, so no intact copy of the page can come from an
        // earlier cache.
        auto engine = std::make_shared<Engine>(QStringLiteral("sqlite:///") + db.path(), false);
        Session reader(engine);
        Session writer(engine);
        try {
            // The search by email goes through the damaged index, starting at its root page.
            reader.scalarInt("SELECT id FROM subscribers WHERE email = ?", QStringLiteral("friend700@example.org"));
            QFAIL("the damaged index was read without an error");
        } catch (const DatabaseError& e) {
            // SQLite's extended codes keep the primary code in the low byte. SQLITE_CORRUPT_INDEX,
            // for example, is 779, and 779 & 0xff is 11, which is SQLITE_CORRUPT.
            QCOMPARE(e.code() & 0xff, SQLITE_CORRUPT);
            QCOMPARE(database_error_text(e), DAMAGED_DATABASE_TEXT);
        }
        QVERIFY(engine->damaged());
        // Taken after the damage was met but before the write attempts, as the reference for the
        // comparison at the end.
        const QByteArray before = [&] {
            QFile f(db.path());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // A write that would touch no damaged page is refused all the same, on every session of the engine.
        for (Session* s : {&reader, &writer}) {
            try {
                s->exec("INSERT INTO tags (name, usage_count, created_at, updated_at) VALUES ('x', 0, '2024-01-01', "
                        "'2024-01-01')");
                QFAIL("a write went into the damaged file");
            } catch (const DatabaseError& e) {
                QCOMPARE(database_error_text(e), DAMAGED_DATABASE_TEXT);
            }
            // The refusal must not leave a transaction open on the session.
            QVERIFY(!s->inTransaction());
        }
        // Both sessions close before the file is read, because the last connection to close on a
        // WAL database copies the log into the main file. That step must not change a byte either.
        reader.close();
        writer.close();
        QFile f(db.path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // Only the copy that holds the file's lock writes: an engine told so refuses every write while it holds none,
    // on every session, and writes once it holds the lock.
    void aCopyWithoutTheLockWritesNothing() {
        test::TempDatabase db;
        db.session()->commit();
        auto engine = std::make_shared<Engine>(QStringLiteral("sqlite:///") + db.path(), false);
        engine->requireInstanceLock();
        // Counts through the database's own engine, which was not told to require the lock, so it
        // reports what is really in the file.
        const auto tagCount = [&db] { return db.session()->scalarInt("SELECT count(*) FROM tags").value_or(-1); };
        // A second, new session is refused like the first, so the rule holds for the engine and
        // does not wear off after one error.
        for (int i = 0; i < 2; ++i) {
            Session s(engine);
            QVERIFY_THROWS_EXCEPTION(DatabaseError, s.exec("INSERT INTO tags (name, usage_count, created_at, "
                                                           "updated_at) VALUES ('x', 0, '2024-01-01', '2024-01-01')"));
            QVERIFY(!s.inTransaction());
            QVERIFY_THROWS_EXCEPTION(DatabaseError, s.begin());
        }
        // Whichever call carries the write: a script, a query that changes rows, a change of the schema. Each is told
        // as the lock it lacks, and reading and the connection's own temporary tables go on.
        {
            Session s(engine);
            // True only when the call throws a DatabaseError that speaks of the missing lock. No
            // exception, or a DatabaseError with another text, gives false. The rollback leaves
            // the shared session ready for the next attempt.
            const auto refused = [&s](const std::function<void()>& write) {
                try {
                    write();
                } catch (const DatabaseError& e) {
                    s.rollback();
                    return QString::fromUtf8(e.what()).contains(QLatin1String("does not hold the database file's "
                                                                              "lock"));
                }
                return false;
            };
            QVERIFY(refused([&] {
                s.execScript("INSERT INTO tags (name, usage_count, created_at, updated_at) VALUES ('x', 0, "
                             "'2024-01-01', '2024-01-01')");
            }));
            QVERIFY(refused([&] {
                // SQLite carries out an INSERT with RETURNING when it is stepped, so next()
                // belongs inside the guarded call too.
                auto q = s.query("INSERT INTO tags (name, usage_count, created_at, updated_at) VALUES ('y', 0, "
                                 "'2024-01-01', '2024-01-01') RETURNING id");
                q.next();
            }));
            QVERIFY(refused([&] { s.execScript("UPDATE tags SET usage_count = 1; DELETE FROM tags"); }));
            QVERIFY(refused([&] { s.execScript("CREATE TABLE extra (id INTEGER)"); }));
            QVERIFY(refused([&] { s.execScript("DROP INDEX IF EXISTS ix_subscribers_email"); }));
            QCOMPARE(s.scalarInt("SELECT count(*) FROM subscribers").value_or(-1), 0);
            // Temporary tables live in a separate database private to the connection, so writing
            // to them does not touch the locked file.
            s.execScript("CREATE TEMP TABLE scratch (id INTEGER); INSERT INTO scratch VALUES (1)");
            QCOMPARE(s.scalarInt("SELECT count(*) FROM scratch").value_or(-1), 1);
        }
        // None of the refused statements left a row behind.
        QCOMPARE(tagCount(), 0);
        DatabaseInstanceLock::Outcome outcome{};
        // The engine is handed whatever acquire returns, so the next check confirms that a lock
        // was really obtained.
        engine->holdInstanceLock(DatabaseInstanceLock::acquire(db.path(), &outcome));
        QVERIFY(engine->holdsInstanceLock());
        {
            Session s(engine);
            s.exec("INSERT INTO tags (name, usage_count, created_at, updated_at) VALUES ('x', 0, '2024-01-01', "
                   "'2024-01-01')");
            s.commit();
        }
        QCOMPARE(tagCount(), 1);
        engine->releaseInstanceLock();
        // Letting the lock go brings the refusal back at once, even for a session opened
        // afterwards.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, Session(engine).begin());
    }

    // A lock met while this process's own long write is open is told as that work's, not another program's.
    void lockHeldByOwnLongWriteIsNamed() {
        test::TempDatabase db;
        auto import = db.session();
        import->setWriterName(QStringLiteral("The import in progress"));
        Session other(db.engine(), 50);
        // Tries one insert and returns the text a user would see, or an empty string if the insert
        // worked. It rolls back either way, so no call leaves a row or an open transaction to
        // disturb the next.
        auto textOfLock = [&] {
            try {
                other.exec("INSERT INTO tags (name, usage_count, created_at, updated_at) VALUES ('x', 0, '2024-01-01', "
                           "'2024-01-01')");
            } catch (const DatabaseError& e) {
                other.rollback();
                return database_error_text(e);
            }
            other.rollback();
            return QString();
        };
        const QString program =
            QStringLiteral("Another program is using the database file. Please try again in a moment.");
        import->begin();
        QCOMPARE(textOfLock(),
                 QStringLiteral("The import in progress is writing to the database. Please try again when it has "
                                "finished."));
        import->rollback();
        // Once the import has rolled back, nothing holds the write lock and the insert goes
        // through.
        QCOMPARE(textOfLock(), QString());
        // Another session of ours with no name, or another program, is told as before.
        auto unnamed = db.session();
        unnamed->begin();
        QCOMPARE(textOfLock(), program);
        unnamed->rollback();
        // The import's transaction ended by closing its session is no longer named.
        import->begin();
        import->close();
        // This begin can succeed only if close() ended the import's transaction. The generic text
        // below then shows that the import's name was dropped along with it.
        unnamed->begin();
        QCOMPARE(textOfLock(), program);
    }

    void verifyConnectionFailsForMissingFolder() {
        test::LogCapture logs;
        // Three slashes belong to the URL prefix and the fourth starts an absolute path. SQLite
        // does not create missing folders, so the file cannot be opened.
        set_engine_for_testing(std::make_shared<Engine>(QStringLiteral("sqlite:////nonexistent-dir/x/y.db"), false));
        // The failure is reported as false and a log entry; an exception here would fail the test.
        QVERIFY(!verify_connection());
        QVERIFY(logs.contains(QStringLiteral("Database connection failed: ")));
        // Takes the unusable engine out again, so that it does not stay in place after this test.
        set_engine_for_testing(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"
