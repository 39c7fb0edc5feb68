#include "models/database.h"
#include "startup.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <grp.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace vonnel;

namespace {

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};

constexpr uid_t NOBODY = 65534;

RunResult runApp(const QString& workDir, const QStringList& env, bool asNobody = false) {
    QProcess p;
    if (asNobody) {
        p.setChildProcessModifier([] {
            // Only async-signal-safe calls here: this runs in the child between fork and exec.
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
                _exit(97);
        });
    }
    p.setProgram(QStringLiteral(VONNEL_APP_EXECUTABLE));
    p.setWorkingDirectory(workDir);
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DB_PATH", "DATABASE_URL", "LOG_LEVEL"})
        pe.remove(QString::fromLatin1(v));
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    pe.insert(QStringLiteral("VONNEL_AUTO_DISMISS_DIALOGS"), QStringLiteral("1"));
    if (asNobody)
        pe.insert(QStringLiteral("HOME"), workDir);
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

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Another program's database in its own journal mode: a switch to WAL would change its header.
void makeSqliteFile(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    const QString message = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

// Whether a user of no group of ours may reach and start the program.
bool othersMayRun(const QString& program) {
    QFileInfo at(program);
    if (!at.permissions().testFlag(QFile::ExeOther))
        return false;
    for (QDir dir = at.dir(); !dir.isRoot(); dir.cdUp())
        if (!QFileInfo(dir.absolutePath()).permissions().testFlag(QFile::ExeOther))
            return false;
    return true;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // What a user meets when the database cannot be used: the box naming the file and why, status 1, and a file
    // that is not ours left byte for byte as it was, without a write-ahead log beside it.
    void databaseFailuresShowTheBoxAndExitOne_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedType");
        QTest::addColumn<QString>("reason"); // what follows the file's name in the box; empty: no sentence
        const QString unusable = QStringLiteral("vonnel::UnusableDatabaseFile");
        const QString keep = QStringLiteral("; it was left as it was.");
        const QString check = QStringLiteral(". Check that you may read and write it and its folder.");
        QTest::newRow("folder cannot be created") << "folder"
                                                  << "std::runtime_error" << QString();
        QTest::newRow("file is not SQLite") << "garbage" << unusable << QStringLiteral(" is not a database") + keep;
        QTest::newRow("path is a folder") << "directory" << unusable << QStringLiteral(" is not a database") + keep;
        QTest::newRow("another program's table of the same name")
            << "foreign" << unusable << QStringLiteral(" is not a Non-Profit Vonnel database") + keep;
        QTest::newRow("another program's tables only")
            << "unrelated" << unusable << QStringLiteral(" is not a Non-Profit Vonnel database") + keep;
        QTest::newRow("file cannot be written")
            << "readonly file" << unusable << QStringLiteral(" cannot be written") + check;
        QTest::newRow("folder cannot be written")
            << "readonly folder" << unusable << QStringLiteral(" cannot be written") + check;
    }
    void databaseFailuresShowTheBoxAndExitOne() {
        QFETCH(QString, kind);
        QFETCH(QString, expectedType);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString dbPath = dir.filePath(QStringLiteral("app.db"));
        bool asAnotherUser = false;
        if (kind == QLatin1String("folder")) {
            writeFile(dir.filePath(QStringLiteral("plainfile")), "x");
            dbPath = dir.filePath(QStringLiteral("plainfile/sub/app.db"));
        } else if (kind == QLatin1String("garbage")) {
            writeFile(dbPath, QByteArray(4096, 'x'));
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(dbPath));
        } else if (kind == QLatin1String("foreign")) {
            makeSqliteFile(dbPath, "CREATE TABLE subscribers (handle TEXT, karma INTEGER);"
                                   "INSERT INTO subscribers VALUES ('neo', 42);");
        } else if (kind == QLatin1String("unrelated")) {
            makeSqliteFile(dbPath, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');");
        } else {
            // An older file of ours, so that only the permission stands in the way.
            makeSqliteFile(dbPath, "CREATE TABLE subscribers (email VARCHAR(255) NOT NULL, name VARCHAR(255), "
                                   "consent_given BOOLEAN NOT NULL, consent_date DATETIME, id INTEGER NOT NULL, "
                                   "created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL, PRIMARY KEY (id))");
            const bool fileOnly = kind == QLatin1String("readonly file");
            QVERIFY(QFile::setPermissions(dbPath, fileOnly
                                                      ? QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther
                                                      : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                            QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
            const QFile::Permissions open = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::ExeOther;
            QVERIFY(QFile::setPermissions(
                dir.path(), fileOnly ? open | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther : open));
            // Permissions do not bind root: the program then runs as nobody.
            asAnotherUser = geteuid() == 0;
            if (asAnotherUser && !othersMayRun(QStringLiteral(VONNEL_APP_EXECUTABLE)))
                QSKIP("the built program is out of reach of an unprivileged user");
        }
        const QByteArray before = fileBytes(dbPath);
        const RunResult r = runApp(dir.path(), {QStringLiteral("DB_PATH=") + dbPath}, asAnotherUser);
        QCOMPARE(r.exitCode, 1);
        const QString box =
            reason.isEmpty()
                ? QString()
                : QStringLiteral("The file \"%1\"%2\n\n").arg(QFileInfo(dbPath).absoluteFilePath(), reason);
        QVERIFY2(r.err.contains(QStringLiteral("[dialog] Database Error: Failed to initialize the database.\n\n") +
                                box + QStringLiteral("Please check the logs for details.")),
                 qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral(" - vonnel_app.main - ERROR - Failed to initialize database: ")),
                 qPrintable(r.out));
        // The line after it names the error's type and repeats its text, as a stack trace ends.
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        const qsizetype at =
            lines.indexOf(QRegularExpression(QStringLiteral(".* - ERROR - Failed to initialize database: .*")));
        QVERIFY(at >= 0 && at + 1 < lines.size());
        const QString logged = lines[at].section(QStringLiteral("Failed to initialize database: "), 1);
        QVERIFY(!logged.isEmpty());
        QCOMPARE(lines[at + 1], expectedType + QStringLiteral(": ") + logged);
        QVERIFY(!r.out.contains(QStringLiteral("Creating main window")));
        if (QFileInfo(dbPath).isFile()) {
            QCOMPARE(fileBytes(dbPath), before);
            QVERIFY(!QFile::exists(dbPath + QStringLiteral("-wal")));
            QVERIFY(!QFile::exists(dbPath + QStringLiteral("-shm")));
        }
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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
        // Set-up completed, as a user's daily start is: the first-run wizard, modal over the window, would keep the
        // process alive after the window closes on its first paint when the machine is slow to paint.
        const QString config = dir.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(config + QStringLiteral("/NonProfitVonnel")));
        writeFile(config + QStringLiteral("/NonProfitVonnel/NonProfitVonnel.conf"), "[app]\nsetup_complete=true\n");
        const RunResult r =
            runApp(dir.path(), {QStringLiteral("VONNEL_REPORT_FIRST_PAINT=1"), QStringLiteral("LD_DEBUG=files"),
                                QStringLiteral("HOME=") + dir.path(), QStringLiteral("XDG_CONFIG_HOME=") + config});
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
