/*
 * Checks where the database paths and URLs come from: built-in defaults, a .env file found by
 * walking up from the working directory, or the process environment. These tests change
 * process-wide state, so init and cleanup isolate them from one another.
 */
#include "database/database_config.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace vonnel;

namespace {
// Creates or overwrites the file; its folder must already exist. The content is flushed when the
// QFile closes on return.
void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
} // namespace

class TestDatabaseConfig : public QObject {
    Q_OBJECT
    QString m_oldCwd;
    QTemporaryDir m_dir;

private slots:
    // Runs before each test. Clearing the variables matters because reading a .env file also sets
    // them in the process, where they would outlast the test.
    void init() {
        m_oldCwd = QDir::currentPath();
        for (const char* v : {"DB_PATH", "DATABASE_URL", "TEST_DB_PATH", "LOG_LEVEL", "VONNEL_CFG_QUOTED"})
            qunsetenv(v);
    }
    void cleanup() { QDir::setCurrent(m_oldCwd); }

    void defaultsWithoutEnvironment() {
        QTemporaryDir empty;
        QDir::setCurrent(empty.path());
        DatabaseConfig config;
        QCOMPARE(config.db_path(), QStringLiteral("data/nonprofit_vonnel.db"));
        QCOMPARE(config.test_db_path(), QStringLiteral("data/test.db"));
        QCOMPARE(config.database_url(), QStringLiteral("sqlite:///data/nonprofit_vonnel.db"));
        QCOMPARE(config.test_database_url(), QStringLiteral("sqlite:///data/test.db"));
    }

    // The nearest .env above the working directory is read; the process environment wins over it.
    void envFileFromParentFolderAndPrecedence() {
        QTemporaryDir root;
        QDir(root.path()).mkpath(QStringLiteral("a/b"));
        writeFile(root.filePath(QStringLiteral(".env")),
                  "# comment\nDB_PATH=nested/deeper/app.db\nDATABASE_URL=\nVONNEL_CFG_QUOTED=\"with spaces\"\n");
        QDir::setCurrent(root.filePath(QStringLiteral("a/b")));
        {
            DatabaseConfig config;
            QCOMPARE(config.db_path(), QStringLiteral("nested/deeper/app.db"));
            QCOMPARE(config.database_url(), QStringLiteral("sqlite:///nested/deeper/app.db"));
            QCOMPARE(qEnvironmentVariable("VONNEL_CFG_QUOTED"), QStringLiteral("with spaces"));
            QCOMPARE(config.ensure_db_directory(), QStringLiteral("nested/deeper"));
            QVERIFY(QDir(root.filePath(QStringLiteral("a/b/nested/deeper"))).exists());
        }
        // The same .env file is still found from here and names nested/deeper/app.db, yet the
        // value set in the process wins.
        qunsetenv("DB_PATH");
        qputenv("DB_PATH", "from/env.db");
        DatabaseConfig config;
        QCOMPARE(config.db_path(), QStringLiteral("from/env.db"));
    }

    void validateReportsUncreatableFolder() {
        QTemporaryDir root;
        // An ordinary file stands where the path needs a folder, so creating "sub" beneath it must
        // fail.
        writeFile(root.filePath(QStringLiteral("plainfile")), "x");
        qputenv("DB_PATH", root.filePath(QStringLiteral("plainfile/sub/app.db")).toLocal8Bit());
        test::LogCapture logs;
        DatabaseConfig config(root.filePath(QStringLiteral("missing.env")));
        QVERIFY(!config.validate());
        QVERIFY(logs.contains(QStringLiteral("ERROR - Cannot create database directory: ")));
    }
};

QTEST_GUILESS_MAIN(TestDatabaseConfig)
#include "test_database_config.moc"
