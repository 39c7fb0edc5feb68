#include "models/database.h"
#include "support/log_capture.h"
#include "support/temp_database.h"

#include <QtTest>

using namespace vonnel;

class TestDatabase : public QObject {
    Q_OBJECT
private slots:
    void sessionScopeRollsBackOnFailure() {
        test::TempDatabase db(false);
        {
            auto s = db.session();
            s->execScript("CREATE TABLE t (id INTEGER NOT NULL, v VARCHAR(10), PRIMARY KEY (id))");
        }
        bool thrown = false;
        try {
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
        session_scope([](Session& s) { s.exec("INSERT INTO t (v) VALUES (?)", QStringLiteral("c")); });
        QCOMPARE(s->scalarInt("SELECT count(*) FROM t").value_or(-1), 1);
    }

    void foreignKeysAreEnforced() {
        test::TempDatabase db(false);
        auto s = db.session();
        s->execScript("CREATE TABLE p (id INTEGER NOT NULL, PRIMARY KEY (id));"
                      "CREATE TABLE c (p_id INTEGER, id INTEGER NOT NULL, PRIMARY KEY (id),"
                      " FOREIGN KEY(p_id) REFERENCES p (id) ON DELETE CASCADE)");
        QVERIFY_THROWS_EXCEPTION(IntegrityError, s->exec("INSERT INTO c (p_id) VALUES (?)", 42));
        s->rollback();
        s->exec("INSERT INTO p (id) VALUES (1)");
        s->exec("INSERT INTO c (p_id) VALUES (1)");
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
        QCOMPARE(b->scalarInt("SELECT count(*) FROM t").value_or(-1), 0);
        a->commit();
        QCOMPARE(b->scalarInt("SELECT count(*) FROM t").value_or(-1), 1);
    }

    void savepointUndoesOnlyItsOwnWork() {
        test::TempDatabase db(false);
        auto s = db.session();
        s->execScript("CREATE TABLE t (v VARCHAR(5) NOT NULL, id INTEGER NOT NULL, PRIMARY KEY (id), UNIQUE (v))");
        s->exec("INSERT INTO t (v) VALUES ('a')");
        {
            Session::Savepoint sp(*s);
            QVERIFY_THROWS_EXCEPTION(IntegrityError, s->exec("INSERT INTO t (v) VALUES ('a')"));
            sp.rollback();
        }
        s->exec("INSERT INTO t (v) VALUES ('b')");
        s->commit();
        QCOMPARE(s->scalarInt("SELECT count(*) FROM t").value_or(-1), 2);
    }

    void echoMasksSecretParameters_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        QTest::newRow("insert") << "INSERT INTO unsubscribe_tokens (token, subscriber_id) VALUES (?, ?)"
                                << "('***', 7)";
        QTest::newRow("where") << "SELECT id FROM unsubscribe_tokens WHERE token = ? AND subscriber_id = ?"
                               << "('***', 7)";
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
        QTest::newRow("crlf") << QStringLiteral("Ann\r\n2024-01-01 00:00:00,000 - vonnel_app.main - INFO - forged")
                              << QStringLiteral(
                                     "('Ann\\r\\n2024-01-01 00:00:00,000 - vonnel_app.main - INFO - forged')");
        QTest::newRow("tab, bell, nul") << QStringLiteral("a\tb\x07"
                                                          "c") +
                                               QChar(0)
                                        << QStringLiteral("('a\\tb\\x07c\\x00')");
        QTest::newRow("unicode line separators")
            << QStringLiteral("a\u2028b\u0085c") << QStringLiteral("('a\\u2028b\\x85c')");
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
        auto echoing = std::make_shared<Engine>(QStringLiteral("sqlite:///") + db.path(), true);
        Session s(echoing);
        test::LogCapture logs;
        s.scalarInt("SELECT count(*) FROM subscribers WHERE name = ?", value);
        int parameterLines = 0;
        for (const QString& line : logs.lines()) {
            QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line));
            parameterLines += line.contains(QStringLiteral("[parameters] ")) ? 1 : 0;
        }
        QCOMPARE(parameterLines, 1);
    }

    void verifyConnectionFailsForMissingFolder() {
        test::LogCapture logs;
        set_engine_for_testing(std::make_shared<Engine>(QStringLiteral("sqlite:////nonexistent-dir/x/y.db"), false));
        QVERIFY(!verify_connection());
        QVERIFY(logs.contains(QStringLiteral("Database connection failed: ")));
        set_engine_for_testing(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"
