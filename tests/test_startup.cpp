#include "models/database.h"
#include "startup.h"
#include "support/log_capture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace vonnel;

namespace {

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};

RunResult runApp(const QString& workDir, const QStringList& env) {
    QProcess p;
    p.setProgram(QStringLiteral(VONNEL_APP_EXECUTABLE));
    p.setWorkingDirectory(workDir);
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DB_PATH", "DATABASE_URL", "LOG_LEVEL"})
        pe.remove(QString::fromLatin1(v));
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    pe.insert(QStringLiteral("VONNEL_AUTO_DISMISS_DIALOGS"), QStringLiteral("1"));
    for (const QString& kv : env)
        pe.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(pe);
    p.start();
    RunResult r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // What a user meets when the database cannot be used: the box, status 1, and the file left alone.
    void databaseFailuresShowTheBoxAndExitOne_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedType");
        QTest::newRow("folder cannot be created") << "folder"
                                                  << "std::runtime_error";
        QTest::newRow("file is not SQLite") << "garbage"
                                            << "vonnel::DatabaseError";
        QTest::newRow("path is a folder") << "directory"
                                          << "vonnel::DatabaseError";
    }
    void databaseFailuresShowTheBoxAndExitOne() {
        QFETCH(QString, kind);
        QFETCH(QString, expectedType);
        QTemporaryDir dir;
        QString dbPath;
        const QByteArray garbage(4096, 'x');
        if (kind == QLatin1String("folder")) {
            writeFile(dir.filePath(QStringLiteral("plainfile")), "x");
            dbPath = dir.filePath(QStringLiteral("plainfile/sub/app.db"));
        } else if (kind == QLatin1String("garbage")) {
            dbPath = dir.filePath(QStringLiteral("garbage.db"));
            writeFile(dbPath, garbage);
        } else {
            dbPath = dir.filePath(QStringLiteral("adir"));
            QVERIFY(QDir().mkpath(dbPath));
        }
        const RunResult r = runApp(dir.path(), {QStringLiteral("DB_PATH=") + dbPath});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(
            r.err.contains(QStringLiteral(
                "[dialog] Database Error: Failed to initialize the database.\n\nPlease check the logs for details.")),
            qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral(" - vonnel_app.main - ERROR - Failed to initialize database: ")),
                 qPrintable(r.out));
        // The line after it names the error's type and repeats its text, as a stack trace ends.
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        const qsizetype at =
            lines.indexOf(QRegularExpression(QStringLiteral(".* - ERROR - Failed to initialize database: .*")));
        QVERIFY(at >= 0 && at + 1 < lines.size());
        const QString reason = lines[at].section(QStringLiteral("Failed to initialize database: "), 1);
        QVERIFY(!reason.isEmpty());
        QCOMPARE(lines[at + 1], expectedType + QStringLiteral(": ") + reason);
        QVERIFY(!r.out.contains(QStringLiteral("Creating main window")));
        if (kind == QLatin1String("garbage")) {
            QFile f(dbPath);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), garbage);
            QVERIFY(!QFile::exists(dbPath + QStringLiteral("-wal")));
        }
    }

    // Versions are numbers: 6.10 comes after 6.4.
    void qtVersionCheck_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("supported");
        QTest::newRow("6.4.2") << "6.4.2" << true;
        QTest::newRow("6.4") << "6.4" << true;
        QTest::newRow("6.10.0") << "6.10.0" << true;
        QTest::newRow("6.11.3") << "6.11.3" << true;
        QTest::newRow("7.0.0") << "7.0.0" << true;
        QTest::newRow("6.3.2") << "6.3.2" << false;
        QTest::newRow("5.15.10") << "5.15.10" << false;
        QTest::newRow("empty") << "" << false;
    }
    void qtVersionCheck() {
        QFETCH(QString, version);
        QFETCH(bool, supported);
        QCOMPARE(is_supported_qt_version(version), supported);
    }

    // A normal run: first line names the version, the default database is made under the working
    // directory, and closing the window ends with status 0.
    void normalRunExitsZero() {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral(".env")), "LOG_LEVEL=info\n");
        const RunResult r = runApp(dir.path(), {QStringLiteral("VONNEL_EXIT_AFTER_MS=1500")});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        QVERIFY2(
            lines.first().endsWith(QStringLiteral(" - vonnel_app.main - INFO - Starting Non-Profit Vonnel v1.0.0")),
            qPrintable(lines.first()));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - "))
                    .match(lines.first())
                    .hasMatch());
        QVERIFY(r.out.contains(QStringLiteral("Database initialized successfully")));
        QVERIFY(r.out.contains(QStringLiteral("Application ready")));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("data/nonprofit_vonnel.db"))));
    }

    // The first window opens no library it does not use: libcurl and GMime (and the many libraries they bring)
    // wait until something is sent, fetched or parsed, and no page shows a Qt Charts chart.
    void firstWindowOpensOnlyWhatItUses_data() {
        QTest::addColumn<QString>("library");
        QTest::newRow("libcurl") << "libcurl.so";
        QTest::newRow("GMime") << "libgmime-3.0.so";
        QTest::newRow("GnuTLS, through libcurl") << "libgnutls.so";
        QTest::newRow("GPGME, through GMime") << "libgpgme.so";
        QTest::newRow("Qt Charts") << "libQt6Charts.so";
        QTest::newRow("SQLite's own library, linked in") << "libsqlite3.so";
    }
    void firstWindowOpensOnlyWhatItUses() {
        QFETCH(QString, library);
        QTemporaryDir dir;
        const RunResult r = runApp(dir.path(), {QStringLiteral("VONNEL_REPORT_FIRST_PAINT=1"),
                                                QStringLiteral("LD_DEBUG=files")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains(QStringLiteral("first paint ")));
        // The loader names every object it opens ("file=libQt6Core.so.6 [0];  needed by ...").
        QVERIFY2(r.err.contains(QStringLiteral("file=libQt6Widgets.so")), "the loader's list is missing");
        QVERIFY2(!r.err.contains(QStringLiteral("file=") + library), qPrintable(library + QStringLiteral(" was opened")));
    }

    // LOG_LEVEL=debug in any case echoes SQL; the program's own DEBUG lines stay hidden.
    void debugLevelEchoesSql_data() {
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("echo");
        QTest::newRow("Debug") << "Debug" << true;
        QTest::newRow("DEBUG") << "DEBUG" << true;
        QTest::newRow("INFO") << "INFO" << false;
        QTest::newRow("unset") << "" << false;
    }
    void debugLevelEchoesSql() {
        QFETCH(QString, level);
        QFETCH(bool, echo);
        QTemporaryDir dir;
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        qputenv("DB_PATH", dir.filePath(QStringLiteral("db/app.db")).toLocal8Bit());
        if (level.isEmpty())
            qunsetenv("LOG_LEVEL");
        else
            qputenv("LOG_LEVEL", level.toLocal8Bit());
        set_engine_for_testing(nullptr);
        startup_setup_logging();
        test::LogCapture logs;
        QVERIFY(initialize_database());
        QCOMPARE(logs.contains(QStringLiteral("PRAGMA table_info(campaigns)")), echo);
        QVERIFY(logs.contains(QStringLiteral("INFO - Database initialized successfully")));
        QVERIFY(!logs.contains(QStringLiteral("Database configuration loaded")));
        set_engine_for_testing(nullptr);
        qunsetenv("DB_PATH");
        qunsetenv("LOG_LEVEL");
        QDir::setCurrent(old);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
