/*
 * Checks how logging is set up from arguments, environment variables and an environment file, and
 * how the log file rotates at its size limit. The working folder, the environment and the
 * installed sinks belong to the whole process, so each test that builds a LoggingConfig creates a
 * Scratch first. Tests then either call setup_logging or build a LoggingConfig and call
 * configure_root_logger, log through get_logger, and inspect log_sinks and the files on disk.
 */
#include "utils/logging.h"
#include "utils/logging_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <spdlog/sinks/stdout_sinks.h>

using namespace vonnel;

namespace {
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Returns void because QVERIFY leaves the function with a bare return. That ends only this helper:
// the calling test runs on, already marked as failed.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Runs in a fresh working folder without LOG_LEVEL or APP_DEBUG.
class Scratch {
public:
    Scratch() : m_old(QDir::currentPath()) {
        QDir::setCurrent(m_dir.path());
        // Clears what the calling shell or an earlier test left behind, such as the LOG_LEVEL set
        // by levelNames.
        qunsetenv("LOG_LEVEL");
        qunsetenv("APP_DEBUG");
    }
    // Leaves the folder before m_dir is destroyed and removes it, since members are destroyed
    // after this body has run. The environment variables are not restored.
    ~Scratch() { QDir::setCurrent(m_old); }
    QString path(const QString& rel) const { return QDir(m_dir.path()).filePath(rel); }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

// "YYYY-MM-DD HH:MM:SS - <name> - INFO - <message>\n"
qint64 lineLength(const char* name, const char* message) {
    // 19 characters of time stamp, three separators of 3, 4 for INFO and 1 for the newline. The
    // name vonnel_app.test.rot (19) with the message boundary (8) gives 60. Other levels need a
    // different length than 4.
    return 19 + 3 + qint64(strlen(name)) + 3 + 4 + 3 + qint64(strlen(message)) + 1;
}
} // namespace

class TestLoggingConfig : public QObject {
    Q_OBJECT
private slots:
    void defaultsWithNothingSet() {
        Scratch scratch;
        const LoggingConfig config = logging_config::setup_logging();
        QCOMPARE(config.log_level(), 20);
        QCOMPARE(config.log_level_name(), s("INFO"));
        QCOMPARE(config.log_file_path(), s("logs/nonprofit_vonnel.log"));
        QVERIFY(QFileInfo(scratch.path(s("logs/nonprofit_vonnel.log"))).isFile()); // opened at once
        // The console sink comes first and the file sink second; the tests index them in that
        // order.
        const auto sinks = log_sinks();
        QCOMPARE(sinks.size(), size_t(2));
        QVERIFY(std::dynamic_pointer_cast<spdlog::sinks::stderr_sink_mt>(sinks[0]));
        QCOMPARE(sinks[0]->level(), spdlog::level::info);
        QCOMPARE(sinks[1]->level(), spdlog::level::debug);
        // The logger itself has to let DEBUG through, or the file sink would never be offered the
        // message, whatever its own level.
        QVERIFY(get_logger("vonnel_app.test.root")->should_log(spdlog::level::debug));

        // Everything from DEBUG up reaches the file, in the start-up line format without milliseconds.
        get_logger("vonnel_app.test.root")->debug("detail {}", 1);
        // Nothing is flushed here, so the checks need each line to be in the file by the time the
        // logging call returns.
        const QString text = readAll(scratch.path(s("logs/nonprofit_vonnel.log")));
        QVERIFY(text.contains(s(" - vonnel_app.utils.logging_config - DEBUG - Logging configured: level=INFO, "
                                "file=logs/nonprofit_vonnel.log\n")));
        // MultilineOption lets ^ and $ match at each line of the file rather than only at the ends
        // of the whole text.
        static const QRegularExpression line(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - vonnel_app\\.test\\.root - DEBUG - detail 1$"),
            QRegularExpression::MultilineOption);
        QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
        QVERIFY(!text.contains(s("Debug mode enabled")));
    }

    void levelNames_data() {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("argument"); // empty: none given
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("name");
        QTest::newRow("env debug") << s("debug") << s("") << 10 << s("DEBUG");
        // An unknown name falls back to level 20, but the name itself is kept in upper case.
        QTest::newRow("unknown name") << s("verbose") << s("") << 20 << s("VERBOSE");
        QTest::newRow("warn alias") << s("warn") << s("") << 30 << s("WARN");
        QTest::newRow("fatal alias") << s("") << s("Fatal") << 50 << s("FATAL");
        QTest::newRow("notset") << s("") << s("notset") << 0 << s("NOTSET");
        QTest::newRow("argument wins") << s("DEBUG") << s("error") << 40 << s("ERROR");
        QTest::newRow("empty env is unset") << s("") << s("") << 20 << s("INFO");
    }

    void levelNames() {
        QFETCH(QString, env);
        QFETCH(QString, argument);
        QFETCH(int, level);
        QFETCH(QString, name);
        Scratch scratch;
        // Rows without an environment level put an empty value here, which must count the same as
        // no variable at all.
        qputenv("LOG_LEVEL", env.toUtf8());
        const LoggingConfig config(argument.isEmpty() ? std::nullopt : std::optional<QString>(argument));
        QCOMPARE(config.log_level(), level);
        QCOMPARE(config.log_level_name(), name);
        // Level 0 has to map to trace, the lowest spdlog level, so that the console filters
        // nothing out.
        QCOMPARE(config.create_console_handler()->level(), level == 0    ? spdlog::level::trace
                                                           : level == 10 ? spdlog::level::debug
                                                           : level == 20 ? spdlog::level::info
                                                           : level == 30 ? spdlog::level::warn
                                                           : level == 40 ? spdlog::level::err
                                                                         : spdlog::level::critical);
    }

    void levelFromEnvironmentFile() {
        Scratch scratch;
        writeFile(scratch.path(s("custom.env")), "LOG_LEVEL=warning\nAPP_DEBUG=True\n");
        const LoggingConfig config(std::nullopt, std::nullopt, std::nullopt, scratch.path(s("custom.env")));
        QCOMPARE(config.log_level(), 30);
        QVERIFY(config.is_debug());
        // Scratch clears these only when it is constructed, so they are removed here to keep
        // values from this test from outlasting it.
        qunsetenv("LOG_LEVEL");
        qunsetenv("APP_DEBUG");
    }

    void debugFlag_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("enabled");
        // Only the word true switches debug mode on, in any case: TRUE here and True in the
        // environment file test. Other common ways of saying yes leave it off.
        QTest::newRow("TRUE") << s("TRUE") << true;
        QTest::newRow("1") << s("1") << false;
        QTest::newRow("yes") << s("yes") << false;
    }

    void debugFlag() {
        QFETCH(QString, value);
        QFETCH(bool, enabled);
        Scratch scratch;
        qputenv("APP_DEBUG", value.toUtf8());
        const LoggingConfig config = logging_config::setup_logging(std::nullopt, s("out"), s("app.log"));
        QCOMPARE(config.is_debug(), enabled);
        QCOMPARE(readAll(scratch.path(s("out/app.log"))).contains(s("Debug mode enabled")), enabled);
    }

    void secondSetupLeavesOneConsoleAndOneFile() {
        Scratch scratch;
        logging_config::setup_logging();
        // The second call must replace the sinks of the first, or there would be four. It also has
        // to create both levels of the missing folder.
        logging_config::setup_logging(s("ERROR"), s("nested/deeper"), s("x.log"));
        const auto sinks = log_sinks();
        QCOMPARE(sinks.size(), size_t(2));
        QCOMPARE(sinks[0]->level(), spdlog::level::err);
        QVERIFY(QFileInfo(scratch.path(s("nested/deeper/x.log"))).isFile());
    }

    void unopenableFileFailsAfterConsoleIsInstalled() {
        Scratch scratch;
        // A plain file takes the name of the log folder, so neither the folder nor a log file in
        // it can be created.
        writeFile(scratch.path(s("blocker")), "a file, not a folder");
        const LoggingConfig config(std::nullopt, s("blocker"));
        QVERIFY_THROWS_EXCEPTION(std::exception, config.configure_root_logger());
        const auto sinks = log_sinks();
        // The console goes in before the file is opened, so messages still have somewhere to go
        // after the exception. A count of one also shows that sinks from earlier tests are gone.
        QCOMPARE(sinks.size(), size_t(1));
        QVERIFY(std::dynamic_pointer_cast<spdlog::sinks::stderr_sink_mt>(sinks[0]));
    }

    // The file is grown sparsely to just below the limit so no test writes megabytes.
    void rotationThreshold_data() {
        QTest::addColumn<qint64>("gap"); // bytes left below the limit before the line
        QTest::addColumn<bool>("rotates");
        // The line is 60 bytes long. A gap of 60 brings the file exactly to MAX_BYTES, which
        // already rotates; 59 would end one byte over, and 61 ends at MAX_BYTES - 1 and stays.
        const qint64 line = lineLength("vonnel_app.test.rot", "boundary");
        QTest::newRow("line reaches the limit") << line << true;
        QTest::newRow("line passes the limit") << line - 1 << true;
        QTest::newRow("line stays below") << line + 1 << false;
    }

    void rotationThreshold() {
        QFETCH(qint64, gap);
        QFETCH(bool, rotates);
        Scratch scratch;
        const QString path = scratch.path(s("logs/nonprofit_vonnel.log"));
        QDir().mkpath(scratch.path(s("logs")));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(LoggingConfig::MAX_BYTES - gap));
        }
        // Not setup_logging, because its own start-up line would also reach the file and upset the
        // exact byte counts below.
        LoggingConfig(s("INFO")).configure_root_logger();
        get_logger("vonnel_app.test.rot")->info("boundary");
        QCOMPARE(QFileInfo::exists(path + s(".1")), rotates);
        if (rotates) {
            // Rotation happens before the line is written: the old file moves away at its former
            // size and the new one holds just this line.
            QCOMPARE(QFileInfo(path + s(".1")).size(), LoggingConfig::MAX_BYTES - gap);
            QCOMPARE(QFileInfo(path).size(), lineLength("vonnel_app.test.rot", "boundary"));
        } else {
            QCOMPARE(QFileInfo(path).size(), LoggingConfig::MAX_BYTES - 1);
        }
    }

    void rotationKeepsFiveNewestOldFiles() {
        Scratch scratch;
        const QString path = scratch.path(s("logs/nonprofit_vonnel.log"));
        QDir().mkpath(scratch.path(s("logs")));
        for (int i = 1; i <= 5; ++i)
            writeFile(path + QStringLiteral(".%1").arg(i), QByteArray("old ") + QByteArray::number(i));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Five bytes are fewer than any log line takes, so the next message is certain to
            // rotate.
            QVERIFY(f.resize(LoggingConfig::MAX_BYTES - 5));
        }
        LoggingConfig(s("INFO")).configure_root_logger();
        get_logger("vonnel_app.test.rot")->info("after rotation");
        QCOMPARE(QFileInfo(path + s(".1")).size(), LoggingConfig::MAX_BYTES - 5);
        // Each old file moves up one number: old 1 goes from .1 to .2 and old 4 from .4 to .5.
        // What was in .5 is dropped rather than moved to .6.
        QCOMPARE(readAll(path + s(".2")), s("old 1"));
        QCOMPARE(readAll(path + s(".5")), s("old 4"));
        QVERIFY(!QFileInfo::exists(path + s(".6")));
        QVERIFY(readAll(path).endsWith(s(" - vonnel_app.test.rot - INFO - after rotation\n")));
    }

    void longLineIntoEmptyFileIsNotRotated() {
        Scratch scratch;
        LoggingConfig(s("INFO")).configure_root_logger();
        // The message alone exceeds the limit, so no rotation could make it fit; rotating an empty
        // file would only leave an empty .1 behind.
        const std::string big(size_t(LoggingConfig::MAX_BYTES) + 10, 'x');
        get_logger("vonnel_app.test.rot")->info("{}", big);
        const QString path = scratch.path(s("logs/nonprofit_vonnel.log"));
        QVERIFY(!QFileInfo::exists(path + s(".1")));
        QVERIFY(QFileInfo(path).size() > LoggingConfig::MAX_BYTES);
    }
};

QTEST_GUILESS_MAIN(TestLoggingConfig)
#include "test_logging_config.moc"
