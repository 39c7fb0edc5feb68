#include "models/database.h"
#include "startup.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/small_disk.h"
#include "vonnel_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <grp.h>
#include <optional>
#include <thread>
#include <atomic>
#include <QScopeGuard>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vonnel;

namespace {

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};

constexpr uid_t NOBODY = 65534;

// Where every start-up box sends the user: no log file is written, the log goes to standard output.
const QString START_LOG_HINT = QStringLiteral(
    "The details are in the program's log, written to its standard output: start it from a terminal to read them.");

QString programForOthers();

// The built program set up to start in workDir with env on top of this process's environment; asNobody runs it
// under another account.
void prepareApp(QProcess& p, const QString& workDir, const QStringList& env, bool asNobody) {
    if (asNobody) {
        p.setChildProcessModifier([] {
            // Only async-signal-safe calls here: this runs in the child between fork and exec.
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
                _exit(97);
        });
    }
    p.setProgram(asNobody ? programForOthers() : QStringLiteral(VONNEL_APP_EXECUTABLE));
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
}

RunResult runApp(const QString& workDir, const QStringList& env, bool asNobody = false) {
    QProcess p;
    prepareApp(p, workDir, env, asNobody);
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

// How long the program took from one line of its log to another, by the stamps it wrote: the process's own start
// and end, which a loaded machine stretches, are not in it. -1 when a line is missing.
qint64 loggedMsBetween(const QString& log, const QString& from, const QString& to) {
    const auto stampOf = [&log](const QString& text) {
        for (const QString& line : log.split(QLatin1Char('\n')))
            if (line.contains(text))
                return QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        return QDateTime();
    };
    const QDateTime start = stampOf(from);
    const QDateTime end = stampOf(to);
    return start.isValid() && end.isValid() ? start.msecsTo(end) : -1;
}

// The wait of every connection but the start's: what a start that waits too long would wait.
int longLockWaitMs() {
    return Engine(QStringLiteral("sqlite:///:memory:"), false).busyTimeoutMs();
}

// A copy of the program that stays open until killed, started once its log says what: the lines read so far.
QString startAndWaitFor(QProcess& p, const QString& workDir, const QStringList& env, bool asNobody,
                        const QString& what) {
    prepareApp(p, workDir, env, asNobody);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    QString out;
    QDeadlineTimer deadline(60000);
    while (!out.contains(what) && !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(200);
        out += QString::fromUtf8(p.readAll());
    }
    return out;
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
void makeSqliteFile(const QString& path, const QByteArray& sql) {
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error);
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

// Whether this process may start a program under another account (root, outside a user namespace that maps no other
// account): tried in a child, as the start of such a copy does.
bool mayActAsNobody() {
    const pid_t child = fork();
    if (child == 0)
        _exit(setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the current test row again in a user and mount namespace of its own, where this account may mount the small
// disk it needs; what it printed, or nothing when the system allows no such namespace (or this is that run).
std::optional<QString> rerunInOwnNamespace(bool* passed) {
    if (qEnvironmentVariableIsSet("VONNEL_IN_OWN_NAMESPACE") ||
        QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return std::nullopt;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VONNEL_IN_OWN_NAMESPACE"), QStringLiteral("1"));
    env.remove(QStringLiteral("VONNEL_TEST_HOME")); // the outer run judges the skips
    p.setProcessEnvironment(env);
    // The grouped program (its file, not the name it gives the test), the test's name, then the one row.
    p.start(QStringLiteral("unshare"),
            {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
             QCoreApplication::applicationFilePath(), QStringLiteral("test_startup"),
             QStringLiteral("%1:%2").arg(QLatin1String(QTest::currentTestFunction()),
                                         QLatin1String(QTest::currentDataTag()))});
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
    }
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    if (out.contains(QStringLiteral("unshare failed")) || out.contains(QStringLiteral("unshare: ")))
        return std::nullopt;
    *passed = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
              out.contains(QStringLiteral("PASS   : ")) && !out.contains(QStringLiteral("SKIP   : "));
    return out;
}

// A file of an older release: three of our tables without the later columns, in the rollback journal, with enough
// subscribers to fill a few hundred pages (the rows first, so that the table's pages come before its index's).
void makeOlderFile(const QString& path, int subscribers = 8000) {
    const QByteArray rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            QByteArray::number(subscribers) + ") ";
    makeSqliteFile(
        path,
        "CREATE TABLE subscribers (email VARCHAR(255) NOT NULL, name VARCHAR(255), consent_given BOOLEAN NOT NULL, "
        "consent_date DATETIME, id INTEGER NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL, "
        "PRIMARY KEY (id));"
        "CREATE TABLE campaigns (name VARCHAR(255) NOT NULL, subject VARCHAR(998) NOT NULL, body TEXT NOT NULL, "
        "sendgrid_template_id VARCHAR(100), template_id INTEGER, from_email VARCHAR(255), from_name VARCHAR(255), "
        "scheduled_for DATETIME, sent_at DATETIME, status VARCHAR(20) NOT NULL, id INTEGER NOT NULL, created_at "
        "DATETIME NOT NULL, updated_at DATETIME NOT NULL, PRIMARY KEY (id));"
        "CREATE TABLE delivery_logs (campaign_id INTEGER NOT NULL, subscriber_id INTEGER NOT NULL, "
        "sendgrid_message_id VARCHAR(100), status VARCHAR(20) NOT NULL, timestamp DATETIME NOT NULL, error_message "
        "TEXT, id INTEGER NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL, PRIMARY KEY (id), "
        "FOREIGN KEY(campaign_id) REFERENCES campaigns (id) ON DELETE CASCADE, FOREIGN KEY(subscriber_id) "
        "REFERENCES subscribers (id) ON DELETE CASCADE);" +
            rows +
            "INSERT INTO subscribers SELECT 'friend' || i || '@example.org', 'Friend Number ' || i, i % 3 > 0, "
            "'2023-05-01 10:00:00.000000', i, '2023-05-01 10:00:00.000000', '2023-05-01 10:00:00.000000' FROM n;"
            "CREATE UNIQUE INDEX ix_subscribers_email ON subscribers (email);");
}

// A current file of ours with 3,000 subscribers, closed as the program closes it.
void makeCurrentFile(const QString& path) {
    Session session(std::make_shared<Engine>(QStringLiteral("sqlite:///") + path, false));
    create_all_tables(session);
    session.execScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                       "INSERT INTO subscribers (email, name, consent_given, id, created_at, updated_at) "
                       "SELECT 'friend' || i || '@example.org', 'Friend ' || i, 1, i, '2024-01-01 00:00:00.000000', "
                       "'2024-01-01 00:00:00.000000' FROM n");
}

// Where the first page of a table or index of the file begins.
qint64 rootPageOffset(const QString& path, const char* name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
    const qint64 page = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return (page - 1) * 4096;
}

// A current file of ours with 3,000 subscribers in the file itself and five more in the log, left with the log and
// its index as a crash leaves them: the three files copied while the program has them open.
void leaveAsACrashDoes(const QString& path) {
    {
        Session session(std::make_shared<Engine>(QStringLiteral("sqlite:///") + path, false));
        create_all_tables(session);
        session.execScript(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO subscribers (email, name, consent_given, id, created_at, updated_at) "
            "SELECT 'friend' || i || '@example.org', 'Friend ' || i, 1, i, '2024-01-01 00:00:00.000000', "
            "'2024-01-01 00:00:00.000000' FROM n");
    }
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    QCOMPARE(sqlite3_exec(db,
                          "PRAGMA wal_autocheckpoint=0;"
                          "WITH RECURSIVE n(i) AS (SELECT 3001 UNION ALL SELECT i + 1 FROM n WHERE i < 3005) "
                          "INSERT INTO subscribers (email, name, consent_given, id, created_at, updated_at) "
                          "SELECT 'late' || i || '@example.org', 'Late ' || i, 1, i, '2024-01-02 00:00:00.000000', "
                          "'2024-01-02 00:00:00.000000' FROM n",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    for (const char* suffix : {"", "-wal", "-shm"})
        QVERIFY(QFile::copy(path + QLatin1String(suffix), path + QLatin1String(suffix) + QStringLiteral(".crash")));
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(path + QLatin1String(suffix));
        QVERIFY(QFile::rename(path + QLatin1String(suffix) + QStringLiteral(".crash"), path + QLatin1String(suffix)));
    }
}

// The file as damage leaves it.
void damage(const QString& path, const QString& how) {
    QByteArray bytes = fileBytes(path);
    constexpr int PAGE = 4096;
    QVERIFY(bytes.size() > 100 * PAGE);
    if (how == QLatin1String("subscriber pages")) {
        for (int i = 10 * PAGE; i < 14 * PAGE; ++i)
            bytes[i] = char((i * 37) & 0xff);
    } else if (how == QLatin1String("schema page")) {
        for (int i = 100; i < PAGE; ++i)
            bytes[i] = char((i * 11) & 0xff);
    } else {
        bytes.truncate(bytes.size() / 2);
    }
    writeFile(path, bytes);
}

// One value of the file, read as any other program reads it.
QString valueOf(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    const QString value = sqlite3_step(stmt) == SQLITE_ROW
                              ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)))
                              : QStringLiteral("<no row>");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

// A campaign the file says is being sent, as a live send (or a crash in the middle of one) leaves it.
void addSendingCampaign(const QString& path) {
    makeSqliteFile(path, "PRAGMA busy_timeout=5000;"
                         "INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) VALUES ("
                         "'Spring appeal', 'Hello', '<p>Hi</p>', 'sending', '2024-01-01 00:00:00.000000', "
                         "'2024-01-01 00:00:00.000000')");
}

// Settings with set-up done, in a folder of the test's: the environment that points the program at it.
QStringList settingsDone(const QTemporaryDir& dir) {
    const QString config = dir.filePath(QStringLiteral("config"));
    QDir().mkpath(config + QStringLiteral("/NonProfitVonnel"));
    writeFile(config + QStringLiteral("/NonProfitVonnel/NonProfitVonnel.conf"), "[app]\nsetup_complete=true\n");
    return {QStringLiteral("HOME=") + dir.path(), QStringLiteral("XDG_CONFIG_HOME=") + config};
}

// Every file and folder under root open to every account, as a shared folder is.
void openToAll(const QString& root) {
    const QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                   QFile::ExeOther;
    QFile::setPermissions(root, all);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile::setPermissions(
            path, QFileInfo(path).isDir() ? all : all & ~(QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    }
}

// The built program where an unprivileged user may start it: a copy in a folder open to all when the build's own
// folder is not (a checkout under root's home).
QString programForOthers() {
    const QString built = QStringLiteral(VONNEL_APP_EXECUTABLE);
    if (othersMayRun(built))
        return built;
    static QTemporaryDir copyDir(QDir::tempPath() + QStringLiteral("/vonnel-program-XXXXXX"));
    const QString copy = copyDir.filePath(QStringLiteral("vonnel"));
    if (!QFile::exists(copy)) {
        QFile::copy(built, copy);
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QFile::setPermissions(copyDir.path(), open);
        QFile::setPermissions(copy, open);
    }
    return copy;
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
        const QString damaged =
            QStringLiteral(" is damaged; it was left as it was. Restore a copy of it from a backup, then start the "
                           "program again.");
        QTest::newRow("older file with subscriber pages overwritten") << "subscriber pages" << unusable << damaged;
        QTest::newRow("older file with a garbled schema page") << "schema page" << unusable << damaged;
        QTest::newRow("older file cut in half") << "cut in half" << unusable << damaged;
        QTest::newRow("file cannot be written")
            << "readonly file" << unusable << QStringLiteral(" cannot be written") + check;
        QTest::newRow("folder cannot be written")
            << "readonly folder" << unusable << QStringLiteral(" cannot be written") + check;
        QTest::newRow("link to a file that is gone")
            << "dangling link" << unusable
            << QStringLiteral(" is a link to \"{dir}/moved/app.db\", which does not exist. Put the database file back "
                              "where the link leads (a disk may not be connected), or remove the link to start on a "
                              "new file, then start the program again.");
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
        } else if (kind == QLatin1String("dangling link")) {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("moved/app.db")), dbPath));
        } else if (kind == QLatin1String("foreign")) {
            makeSqliteFile(dbPath, "CREATE TABLE subscribers (handle TEXT, karma INTEGER);"
                                   "INSERT INTO subscribers VALUES ('neo', 42);");
        } else if (kind == QLatin1String("unrelated")) {
            makeSqliteFile(dbPath, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');");
        } else if (kind == QLatin1String("subscriber pages") || kind == QLatin1String("schema page") ||
                   kind == QLatin1String("cut in half")) {
            makeOlderFile(dbPath);
            damage(dbPath, kind);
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
            if (asAnotherUser)
                QVERIFY2(othersMayRun(programForOthers()), "no copy of the program that nobody may start");
        }
        const QByteArray before = fileBytes(dbPath);
        const RunResult r = runApp(dir.path(), {QStringLiteral("DB_PATH=") + dbPath}, asAnotherUser);
        QCOMPARE(r.exitCode, 1);
        const QString box = reason.isEmpty() ? QString()
                                             : QStringLiteral("The file \"%1\"%2\n\n")
                                                   .arg(QFileInfo(dbPath).absoluteFilePath(),
                                                        QString(reason).replace(QStringLiteral("{dir}"), dir.path()));
        QVERIFY2(r.err.contains(QStringLiteral("[dialog] Database Error: Failed to initialize the database.\n\n") +
                                box + START_LOG_HINT),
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
        if (kind == QLatin1String("dangling link"))
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                     QStringList{QStringLiteral("app.db")});
        if (QFileInfo(dbPath).isFile()) {
            QCOMPARE(fileBytes(dbPath), before);
            QVERIFY(!QFile::exists(dbPath + QStringLiteral("-wal")));
            QVERIFY(!QFile::exists(dbPath + QStringLiteral("-shm")));
        }
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Another program holds a lock on the file, of each kind that stops the start: the box says so within about a
    // second (the workers' long wait is not the start's), and the file is as it was.
    void fileLockedByAnotherProgramIsNamed_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("lock");
        QTest::newRow("older rollback-journal file, exclusive lock") << "older"
                                                                     << "EXCLUSIVE";
        QTest::newRow("older rollback-journal file, write lock") << "older"
                                                                 << "IMMEDIATE";
        QTest::newRow("current rollback-journal file, exclusive lock") << "current rollback"
                                                                       << "EXCLUSIVE";
        QTest::newRow("older file in the log, exclusive lock") << "older wal"
                                                               << "EXCLUSIVE";
        QTest::newRow("older file in the log, write lock") << "older wal"
                                                           << "IMMEDIATE";
        QTest::newRow("current file missing a later column, write lock") << "missing column"
                                                                         << "IMMEDIATE";
    }
    void fileLockedByAnotherProgramIsNamed() {
        QFETCH(QString, file);
        QFETCH(QString, lock);
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("app.db"));
        if (file.startsWith(QLatin1String("older"))) {
            makeOlderFile(dbPath);
            if (file == QLatin1String("older wal"))
                makeSqliteFile(dbPath, "PRAGMA journal_mode=WAL");
        } else {
            {
                Session session(std::make_shared<Engine>(QStringLiteral("sqlite:///") + dbPath, false));
                create_all_tables(session);
                if (file == QLatin1String("missing column"))
                    // As a file from before the column: without it, nor the index made with the upgrade over it.
                    session.execScript("DROP INDEX ix_delivery_logs_unsent; "
                                       "ALTER TABLE delivery_logs DROP COLUMN attempted_at");
            }
            if (file == QLatin1String("current rollback"))
                makeSqliteFile(dbPath, "PRAGMA journal_mode=DELETE");
            QVERIFY(!QFile::exists(dbPath + QStringLiteral("-wal")));
        }
        const QByteArray before = fileBytes(dbPath);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, qPrintable(QStringLiteral("BEGIN ") + lock), nullptr, nullptr, nullptr),
                 SQLITE_OK);
        const RunResult r = runApp(dir.path(), {QStringLiteral("DB_PATH=") + dbPath});
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("[dialog] Database Error: Failed to initialize the database.\n\nThe "
                                               "file \"%1\" is being used by another program. Close that program, "
                                               "then start this one again.\n\n")
                                    .arg(QFileInfo(dbPath).absoluteFilePath()) +
                                START_LOG_HINT),
                 qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("database is locked")), qPrintable(r.out));
        // The start's short wait, not the long one, between the engine and the failure.
        const qint64 waited = loggedMsBetween(r.out, QStringLiteral("Creating database engine"),
                                              QStringLiteral("Failed to initialize database"));
        qInfo("gave up after %lld ms", waited);
        QVERIFY2(waited >= 0 && waited < START_LOCK_WAIT_MS + 500,
                 qPrintable(QStringLiteral("the start gave up after %1 ms; its log:\n%2").arg(waited).arg(r.out)));
        QCOMPARE(fileBytes(dbPath), before);
    }

    // A sound file of ours that a crash left with its log: whatever state the log and its index are in, SQLite's own
    // recovery opens it, and so does the start, without a wait.
    // An older file's upgrade that takes a while shows a window saying what the start is doing, with its steps, and
    // the program then opens on the upgraded file.
    void aLongUpgradeSaysWhatItDoes() {
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("app.db"));
        makeOlderFile(dbPath);
        const QString config = dir.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(config + QStringLiteral("/NonProfitVonnel")));
        writeFile(config + QStringLiteral("/NonProfitVonnel/NonProfitVonnel.conf"), "[app]\nsetup_complete=true\n");
        const RunResult r =
            runApp(dir.path(), {QStringLiteral("DB_PATH=") + dbPath, QStringLiteral("VONNEL_EXIT_AFTER_MS=300"),
                                QStringLiteral("VONNEL_UPGRADE_NOTICE_AFTER_MS=0"),
                                QStringLiteral("HOME=") + dir.path(), QStringLiteral("XDG_CONFIG_HOME=") + config});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
        QVERIFY2(r.out.contains(QLatin1String("The database is not ready yet: showing the start's progress")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QLatin1String("run_started_at column added successfully")), qPrintable(r.out));
        QVERIFY(r.out.indexOf(QLatin1String("showing the start's progress")) <
                r.out.indexOf(QLatin1String("Database initialized successfully")));
    }

    void soundFileLeftByACrashOpens_data() {
        QTest::addColumn<QString>("log");
        QTest::addColumn<int>("subscribers"); // what the file holds once SQLite has recovered it
        QTest::newRow("log and a stale index") << "whole" << 3005;
        QTest::newRow("log without its index") << "no index" << 3005;
        QTest::newRow("log with a torn header beside a stale index") << "torn header" << 3000;
    }
    void soundFileLeftByACrashOpens() {
        QFETCH(QString, log);
        QFETCH(int, subscribers);
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("app.db"));
        leaveAsACrashDoes(dbPath);
        if (log == QLatin1String("no index")) {
            QVERIFY(QFile::remove(dbPath + QStringLiteral("-shm")));
        } else if (log == QLatin1String("torn header")) {
            QByteArray wal = fileBytes(dbPath + QStringLiteral("-wal"));
            wal.replace(0, 16, QByteArray(16, '\0'));
            writeFile(dbPath + QStringLiteral("-wal"), wal);
        }
        // Set-up completed, so that no first-run wizard keeps the window from closing.
        const QString config = dir.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(config + QStringLiteral("/NonProfitVonnel")));
        writeFile(config + QStringLiteral("/NonProfitVonnel/NonProfitVonnel.conf"), "[app]\nsetup_complete=true\n");
        const RunResult r =
            runApp(dir.path(), {QStringLiteral("DB_PATH=") + dbPath, QStringLiteral("VONNEL_EXIT_AFTER_MS=300"),
                                QStringLiteral("HOME=") + dir.path(), QStringLiteral("XDG_CONFIG_HOME=") + config});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
        // Opened without waiting for a lock that nobody holds.
        const qint64 took = loggedMsBetween(r.out, QStringLiteral("Creating database engine"),
                                            QStringLiteral("Database initialized successfully"));
        QVERIFY2(took >= 0 && took < longLockWaitMs(),
                 qPrintable(QStringLiteral("the file opened after %1 ms").arg(took)));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM subscribers", -1, &stmt, nullptr);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        const int found = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        QCOMPARE(found, subscribers);
    }

    // A file of ours damaged from outside, that the daily start's own checks would write nothing to: the damage is
    // told in the words that say what to do, the window still opens, and nothing more is written to the file (a send
    // a crash cut off is not recovered, no scheduler starts, before the whole-file check has passed).
    void damagedFileOnADailyStartIsTold_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("an index page overwritten") << "index page";
        QTest::newRow("the last 16 KiB zeroed") << "zeroed end";
    }
    void damagedFileOnADailyStartIsTold() {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("app.db"));
        makeCurrentFile(dbPath);
        // A send a crash cut off: its recovery would write to the file, and waits for the whole-file check.
        addSendingCampaign(dbPath);
        QByteArray bytes = fileBytes(dbPath);
        if (damage == QLatin1String("index page")) {
            const qint64 at = rootPageOffset(dbPath, "ix_subscribers_email");
            QVERIFY(at > 0);
            bytes.replace(at, 4096, QByteArray(4096, char(0x5a)));
        } else {
            bytes.replace(bytes.size() - 16384, 16384, QByteArray(16384, '\0'));
        }
        writeFile(dbPath, bytes);
        const QString config = dir.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(config + QStringLiteral("/NonProfitVonnel")));
        writeFile(config + QStringLiteral("/NonProfitVonnel/NonProfitVonnel.conf"), "[app]\nsetup_complete=true\n");
        const RunResult r =
            runApp(dir.path(), {QStringLiteral("DB_PATH=") + dbPath, QStringLiteral("VONNEL_EXIT_AFTER_MS=2000"),
                                QStringLiteral("HOME=") + dir.path(), QStringLiteral("XDG_CONFIG_HOME=") + config});
        QVERIFY2(r.err.contains(QStringLiteral(
                     "[dialog] Database Error: The database file is damaged. Nothing more is written to it, and it is "
                     "left as it is: close the program, restore a copy of the file from a backup, then start the "
                     "program again.")),
                 qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("is damaged (")), qPrintable(r.out));
        QVERIFY2(!r.out.contains(QStringLiteral("send interrupted")), qPrintable(r.out));
        QVERIFY2(!r.out.contains(QStringLiteral("Campaign scheduler started")), qPrintable(r.out));
        QCOMPARE(fileBytes(dbPath), bytes);
    }

    // A disk too full for the start's writes: refused before the first of them, and the file and its folder are as
    // they were (an older file is not switched to the log, no log or index is left beside it). A new file on a disk
    // too small for the log's index meets an I/O error, not "disk full", and is told as a full disk all the same.
    // Reached through a link, the file is judged on its own disk. An upgrade the disk cuts part-way (past the
    // check of the free room) is undone whole. A current file whose daily start cannot make the log's index leaves
    // no log or index behind.
    void nearlyFullDiskLeavesTheFolderAsItWas_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("subscribers");
        QTest::addColumn<int>("freeKib");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("older file, 40 KiB free") << "older" << 8000 << 40 << false;
        QTest::newRow("older file, 400 KiB free") << "older" << 8000 << 400 << false;
        QTest::newRow("older file through a link, 40 KiB free") << "older" << 8000 << 40 << true;
        QTest::newRow("older file of 40,000 subscribers, 1.3 MiB free") << "older" << 40000 << 1300 << false;
        QTest::newRow("current file, 16 KiB free") << "current" << 3000 << 16 << false;
        QTest::newRow("new file, 16 KiB disk") << "new" << 0 << 16 << false;
        QTest::newRow("new file, 200 KiB disk") << "new" << 0 << 200 << false;
    }
    void nearlyFullDiskLeavesTheFolderAsItWas() {
        QFETCH(QString, file);
        QFETCH(int, subscribers);
        QFETCH(int, freeKib);
        QFETCH(bool, throughLink);
        const bool existing = file != QLatin1String("new");
        QTemporaryDir made;
        const QString source = made.filePath(QStringLiteral("source.db"));
        qint64 fileKib = 0;
        if (file == QLatin1String("older"))
            makeOlderFile(source, subscribers);
        else if (file == QLatin1String("current"))
            makeCurrentFile(source);
        if (existing)
            fileKib = (QFileInfo(source).size() + 4095) / 4096 * 4;
        test::SmallDisk disk(int(fileKib) + freeKib);
        if (!disk.mounted() && geteuid() != 0) {
            // This account may mount one in a namespace of its own, where the same row runs again.
            bool passed = false;
            if (const std::optional<QString> out = rerunInOwnNamespace(&passed)) {
                QVERIFY2(passed, qPrintable(*out));
                return;
            }
        }
        if (!disk.mounted())
            QSKIP(qPrintable(disk.error()));
        const QString dbPath =
            existing ? disk.filePath(QStringLiteral("app.db")) : disk.filePath(QStringLiteral("db/app.db"));
        if (existing)
            QVERIFY(QFile::copy(source, dbPath));
        QString given = dbPath;
        if (throughLink) {
            given = made.filePath(QStringLiteral("app.db"));
            QVERIFY(QFile::link(dbPath, given));
        }
        const QByteArray before = fileBytes(dbPath);
        const QStringList folderBefore =
            QDir(disk.filePath(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const RunResult r = runApp(made.path(), {QStringLiteral("DB_PATH=") + given});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("The file \"%1\" cannot be written because the disk is full. Free some "
                                               "space on the disk, then start the program again.\n\n")
                                    .arg(dbPath) +
                                START_LOG_HINT),
                 qPrintable(r.err + r.out));
        QCOMPARE(QDir(disk.filePath(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), folderBefore);
        if (existing)
            QVERIFY2(fileBytes(dbPath) == before, "the file was changed");
    }

    // Another program's database in the write-ahead log, running or ended without folding its log back: refused as
    // not ours, and its log and the log's index are left byte for byte as they were.
    void anotherProgramsLogIsLeftAsItWas_data() {
        QTest::addColumn<bool>("running");
        QTest::newRow("the other program is running") << true;
        QTest::newRow("the other program ended, its log left beside the file") << false;
    }
    void anotherProgramsLogIsLeftAsItWas() {
        QFETCH(bool, running);
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("notes.db"));
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &other), SQLITE_OK);
        sqlite3_db_config(other, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        QCOMPARE(sqlite3_exec(other,
                              "PRAGMA journal_mode=WAL; CREATE TABLE notes (body TEXT);"
                              "INSERT INTO notes VALUES ('keep me'); INSERT INTO notes VALUES ('and me');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        if (!running) {
            sqlite3_close(other);
            other = nullptr;
        }
        QStringList files;
        for (const char* suffix : {"", "-wal", "-shm"})
            files << dbPath + QLatin1String(suffix);
        QList<QByteArray> before;
        for (const QString& f : files) {
            QVERIFY2(QFile::exists(f), qPrintable(f));
            before << fileBytes(f);
        }
        const RunResult r = runApp(dir.path(), {QStringLiteral("DB_PATH=") + dbPath});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("is not a Non-Profit Vonnel database; it was left as it was.")),
                 qPrintable(r.err));
        for (int i = 0; i < files.size(); ++i)
            QVERIFY2(fileBytes(files[i]) == before[i], qPrintable(files[i] + QStringLiteral(" was changed")));
        sqlite3_close(other);
    }

    // A disk full from the start: the box names the cause, and neither the new file nor its folder is left behind.
    void fullDiskAtStartLeavesNoFile() {
        QTemporaryDir dir;
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        const QString dbPath = dir.filePath(QStringLiteral("db/app.db"));
        qputenv("DB_PATH", dbPath.toLocal8Bit());
        set_engine_for_testing(nullptr);
        QString problem;
        bool ready = true;
        {
            test::FullDisk disk;
            disk.fill();
            ready = initialize_database(&problem);
            set_engine_for_testing(nullptr);
        }
        qunsetenv("DB_PATH");
        QDir::setCurrent(old);
        QVERIFY(!ready);
        QCOMPARE(problem, QStringLiteral("The file \"%1\" cannot be written because the disk is full. Free some "
                                         "space on the disk, then start the program again.")
                              .arg(dbPath));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("db"))));
    }

    // Two copies on one file: while one holds it (under this account or another, reached by its own name or through
    // a link), a second is told so at once and writes nothing, so it never takes the live copy's send for an
    // interrupted one. Once the holder is killed its lock is stale: the next copy, of either account, opens the file
    // and only then recovers the send, and leaves no lock behind when it closes.
    void secondCopyIsToldAndWritesNothing_data() {
        QTest::addColumn<bool>("holderAsNobody");
        QTest::addColumn<bool>("secondAsNobody");
        QTest::addColumn<bool>("secondThroughLink");
        QTest::addColumn<bool>("afterAsNobody");
        QTest::newRow("same account") << false << false << false << false;
        QTest::newRow("second copy through a link to the file") << false << false << true << false;
        QTest::newRow("second copy under another account") << false << true << false << false;
        QTest::newRow("holder under another account") << true << false << false << false;
        QTest::newRow("killed holder's lock taken over by another account") << false << false << false << true;
    }
    void secondCopyIsToldAndWritesNothing() {
        QFETCH(bool, holderAsNobody);
        QFETCH(bool, secondAsNobody);
        QFETCH(bool, secondThroughLink);
        QFETCH(bool, afterAsNobody);
        const bool otherAccounts = holderAsNobody || secondAsNobody || afterAsNobody;
        if (otherAccounts && !mayActAsNobody())
            QSKIP("starting a copy under another account needs root");
        if (otherAccounts)
            QVERIFY2(othersMayRun(programForOthers()), "no copy of the program that nobody may start");
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("app.db"));
        makeCurrentFile(dbPath);
        const QStringList settings = settingsDone(dir);
        openToAll(dir.path());
        const QString lockFile = dbPath + QStringLiteral(".lock");

        QProcess holder;
        auto stopHolder = qScopeGuard([&holder] {
            holder.kill();
            holder.waitForFinished();
        });
        const QString started =
            startAndWaitFor(holder, dir.path(), QStringList{QStringLiteral("DB_PATH=") + dbPath} + settings,
                            holderAsNobody, QStringLiteral("Campaign scheduler started"));
        QVERIFY2(started.contains(QStringLiteral("Campaign scheduler started")), qPrintable(started));
        QVERIFY(QFile::exists(lockFile));
        // The holder's send under way.
        addSendingCampaign(dbPath);

        QString secondPath = dbPath;
        if (secondThroughLink) {
            secondPath = dir.filePath(QStringLiteral("elsewhere/app.db"));
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
            QVERIFY(QFile::link(dbPath, secondPath));
        }
        // The file and its log byte for byte: the holder is idle, so what changes is the second copy's doing.
        const QByteArray fileBefore = fileBytes(dbPath);
        const QByteArray logBefore = fileBytes(dbPath + QStringLiteral("-wal"));
        const RunResult second =
            runApp(dir.path(),
                   QStringList{QStringLiteral("DB_PATH=") + secondPath, QStringLiteral("VONNEL_EXIT_AFTER_MS=3000")} +
                       settings,
                   secondAsNobody);
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(
            second.err.contains(QStringLiteral("[dialog] Database Error: Failed to initialize the database.\n\nThe "
                                               "file \"%1\" is open in another copy of Non-Profit Vonnel, maybe "
                                               "under another user account; this copy did not open it. Go on in "
                                               "that copy, or close it, then start this one again.\n\n")
                                    .arg(dbPath) +
                                START_LOG_HINT),
            qPrintable(second.err + second.out));
        QVERIFY(!second.out.contains(QStringLiteral("send interrupted")));
        QVERIFY2(fileBytes(dbPath) == fileBefore, "the second copy changed the file");
        QVERIFY2(fileBytes(dbPath + QStringLiteral("-wal")) == logBefore, "the second copy changed the file's log");
        QCOMPARE(valueOf(dbPath, "SELECT status FROM campaigns WHERE name = 'Spring appeal'"),
                 QStringLiteral("sending"));
        QVERIFY(holder.state() == QProcess::Running);

        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY2(QFile::exists(lockFile), "the killed copy's lock file is the stale one the next copy takes over");
        const RunResult after = runApp(
            dir.path(),
            QStringList{QStringLiteral("DB_PATH=") + dbPath, QStringLiteral("VONNEL_EXIT_AFTER_MS=4000")} + settings,
            afterAsNobody);
        QVERIFY2(after.exitCode == 0, qPrintable(after.err + after.out));
        QVERIFY2(after.out.contains(QStringLiteral("was still sending at start (send interrupted)")),
                 qPrintable(after.out));
        QCOMPARE(valueOf(dbPath, "SELECT status FROM campaigns WHERE name = 'Spring appeal'"),
                 QStringLiteral("failed"));
        QVERIFY(!QFile::exists(lockFile));
    }

    // A database file reached by a second name (a hard link, as data/alias.db made while a copy sends on the
    // original): refused in plain words before anything is made beside the name it was given (no lock, no log),
    // whether or not a copy holds the other name.
    void fileWithASecondNameIsRefused_data() {
        QTest::addColumn<bool>("holderRunning");
        QTest::newRow("while a copy holds the other name") << true;
        QTest::newRow("alone") << false;
    }
    void fileWithASecondNameIsRefused() {
        QFETCH(bool, holderRunning);
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("app.db"));
        makeCurrentFile(dbPath);
        const QStringList settings = settingsDone(dir);
        QProcess holder;
        auto stopHolder = qScopeGuard([&holder] {
            holder.kill();
            holder.waitForFinished();
        });
        if (holderRunning) {
            const QString started =
                startAndWaitFor(holder, dir.path(), QStringList{QStringLiteral("DB_PATH=") + dbPath} + settings, false,
                                QStringLiteral("Campaign scheduler started"));
            QVERIFY2(started.contains(QStringLiteral("Campaign scheduler started")), qPrintable(started));
        }
        const QString data = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        const QString alias = data + QStringLiteral("/alias.db");
        QCOMPARE(::link(QFile::encodeName(dbPath).constData(), QFile::encodeName(alias).constData()), 0);
        const QByteArray before = fileBytes(alias);
        const RunResult r = runApp(
            dir.path(),
            QStringList{QStringLiteral("DB_PATH=") + alias, QStringLiteral("VONNEL_EXIT_AFTER_MS=3000")} + settings);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("[dialog] Database Error: Failed to initialize the database.\n\nThe "
                                               "file \"%1\" also has another name in the file system (a hard link); "
                                               "this copy did not open it.")
                                    .arg(alias)),
                 qPrintable(r.err + r.out));
        QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("alias.db")});
        QVERIFY2(fileBytes(alias) == before || holderRunning, "the refused copy changed the file");
        if (holderRunning)
            QVERIFY(holder.state() == QProcess::Running);
    }

    // A log and its index that a crash left and this account cannot write (another account's): told at start in the
    // words a read-only file gets, and they are left as they were.
    void crashLogThisAccountCannotWriteIsTold() {
        if (geteuid() != 0 || !mayActAsNobody())
            QSKIP("files of another account need root to make");
        QVERIFY2(othersMayRun(programForOthers()), "no copy of the program that nobody may start");
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("app.db"));
        leaveAsACrashDoes(dbPath);
        const QStringList settings = settingsDone(dir);
        openToAll(dir.path());
        // Root's, readable by all and writable by root alone.
        for (const char* suffix : {"-wal", "-shm"})
            QVERIFY(QFile::setPermissions(dbPath + QLatin1String(suffix),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QList<QByteArray> before;
        for (const char* suffix : {"", "-wal", "-shm"})
            before << fileBytes(dbPath + QLatin1String(suffix));
        const RunResult r = runApp(
            dir.path(),
            QStringList{QStringLiteral("DB_PATH=") + dbPath, QStringLiteral("VONNEL_EXIT_AFTER_MS=3000")} + settings,
            true);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(
            r.err.contains(QStringLiteral("[dialog] Database Error: Failed to initialize the database.\n\nThe file "
                                          "\"%1\" cannot be written. Check that you may read and write it and its "
                                          "folder.\n\n")
                               .arg(dbPath) +
                           START_LOG_HINT),
            qPrintable(r.err + r.out));
        QVERIFY2(r.out.contains(dbPath + QStringLiteral("-wal: Permission denied")) ||
                     r.out.contains(dbPath + QStringLiteral("-shm: Permission denied")),
                 qPrintable(r.out));
        int i = 0;
        for (const char* suffix : {"", "-wal", "-shm"})
            QVERIFY2(fileBytes(dbPath + QLatin1String(suffix)) == before[i++], suffix);
        QVERIFY(!QFile::exists(dbPath + QStringLiteral(".lock")));
    }

    // A settings file the program cannot read (binary garbage, a folder in its place) over a file with subscribers:
    // what was found is said, the file is kept aside under a name that says so, the program starts on the defaults
    // without taking the database for a first run, and at exit the settings are written without a false loss.
    void unreadableSettingsAreKeptAsideAndTold_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("found");
        QTest::newRow("binary garbage") << "garbage"
                                        << "it holds no settings the program can read (3000 bytes of other data)";
        QTest::newRow("a folder in its place") << "folder"
                                               << "a folder is in its place";
    }
    void unreadableSettingsAreKeptAsideAndTold() {
        QFETCH(QString, kind);
        QFETCH(QString, found);
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("app.db"));
        makeCurrentFile(dbPath);
        const QString config = dir.filePath(QStringLiteral("config"));
        const QString file = config + QStringLiteral("/NonProfitVonnel/NonProfitVonnel.conf");
        QVERIFY(QDir().mkpath(config + QStringLiteral("/NonProfitVonnel")));
        QByteArray garbage;
        for (int i = 0; i < 3000; ++i)
            garbage += char((i * 151 + 7) & 0xff);
        if (kind == QLatin1String("garbage"))
            writeFile(file, garbage);
        else
            QVERIFY(QDir().mkpath(file + QStringLiteral("/inside")));
        const RunResult r =
            runApp(dir.path(), {QStringLiteral("DB_PATH=") + dbPath, QStringLiteral("VONNEL_EXIT_AFTER_MS=2500"),
                                QStringLiteral("HOME=") + dir.path(), QStringLiteral("XDG_CONFIG_HOME=") + config});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
        const QString aside = file + QStringLiteral(".unreadable");
        QVERIFY2(r.err.contains(QStringLiteral("[dialog] Settings: The settings file %1 could not be read: %2. It was "
                                               "kept as %3, and the program starts with the default settings.")
                                    .arg(file, found, aside)),
                 qPrintable(r.err));
        QVERIFY2(!r.out.contains(QStringLiteral("Showing Getting Started wizard")), qPrintable(r.out));
        QVERIFY2(!r.err.contains(QStringLiteral("Settings changed since they were last saved are lost")),
                 qPrintable(r.err));
        if (kind == QLatin1String("garbage"))
            QCOMPARE(fileBytes(aside), garbage);
        else
            QVERIFY(QFileInfo::exists(aside + QStringLiteral("/inside")));
        QVERIFY(QFileInfo(file).isFile()); // the settings written at exit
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

    // Qt takes the first thread that uses it for its main thread. Started many times at once beside busy threads,
    // every start has the window's thread as Qt's main thread: no start warns of an application made elsewhere or
    // of a timer on a thread Qt did not start, and each ends with status 0.
    void theWindowThreadIsQtsMainThreadOnEveryStart() {
        std::atomic<bool> busy{true};
        std::vector<std::thread> load;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            load.emplace_back([&busy] {
                volatile unsigned spin = 0;
                while (busy.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
        const auto stopLoad = qScopeGuard([&] {
            busy = false;
            for (std::thread& t : load)
                t.join();
        });
        constexpr int ROUNDS = 5, AT_ONCE = 6;
        for (int round = 0; round < ROUNDS; ++round) {
            std::vector<std::unique_ptr<QTemporaryDir>> dirs;
            std::vector<std::unique_ptr<QProcess>> starts;
            for (int i = 0; i < AT_ONCE; ++i) {
                dirs.push_back(std::make_unique<QTemporaryDir>());
                starts.push_back(std::make_unique<QProcess>());
                prepareApp(*starts.back(), dirs.back()->path(), {QStringLiteral("VONNEL_EXIT_AFTER_MS=300")}, false);
                starts.back()->start();
            }
            for (auto& p : starts) {
                QVERIFY(p->waitForFinished(60000));
                const QString err = QString::fromUtf8(p->readAllStandardError());
                QVERIFY2(!err.contains(QStringLiteral("not created in the main() thread")) &&
                             !err.contains(QStringLiteral("QBasicTimer can only be used with threads started with "
                                                          "QThread")) &&
                             !err.contains(QStringLiteral("Timers can only be used with threads started with QThread")),
                         qPrintable(err));
                QCOMPARE(p->exitStatus(), QProcess::NormalExit);
                QCOMPARE(p->exitCode(), 0);
            }
        }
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
        QVERIFY2(!r.err.contains(QStringLiteral("file=") + library),
                 qPrintable(library + QStringLiteral(" was opened")));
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
        QCOMPARE(logs.contains(QStringLiteral("vonnel_app.models.database.sql - INFO - CREATE TABLE campaigns")), echo);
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
