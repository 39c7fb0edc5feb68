/*
 * Tests the settings manager against a real settings file in a throw-away folder. The file is the
 * state the tests share, so it is deleted before each test and each table row. A test fills it by
 * hand or through one manager, then often opens a second manager to stand for the next run of the
 * program. Other tests stay with one manager and look at its defaults, fallbacks, signals and
 * behaviour under several threads. Window geometry goes through helper functions that keep their
 * data in the same manager.
 */
#include "services/settings_manager.h"
#include "support/log_capture.h"
#include "ui/components/window_geometry.h"

#include <QFile>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

using namespace vonnel;

namespace {

// Asks Qt for the path by building a temporary QSettings with fixed organisation and application
// names. They must match those of the manager, or the tests would prepare and delete a different
// file from the one it reads.
QString storeFile() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("NonProfitVonnel"),
                     QStringLiteral("NonProfitVonnel"))
        .fileName();
}

// Writes the settings file as a user (or another version of the program) might have left it.
void writeStoreFile(const QByteArray& text) {
    // The file object closes when the function returns, so the text is on disk before the caller
    // builds a manager.
    QFile f(storeFile());
    // On a fresh test folder the directory does not exist yet; mkpath also succeeds when it does.
    QVERIFY(QDir().mkpath(QFileInfo(f).absolutePath()));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Picks the typed getter for a key and wraps its result, so that one table can hold numbers,
// booleans and texts. A key not listed gives an invalid QVariant without calling the manager at
// all.
QVariant typedValue(const SettingsManager& m, const QString& key) {
    if (key == SettingsManager::KEY_SETUP_COMPLETE)
        return m.is_setup_complete();
    if (key == SettingsManager::KEY_FONT_SIZE)
        return m.get_font_size();
    // The theme is compared by its text, which lets the table hold a plain string.
    if (key == SettingsManager::KEY_THEME_MODE)
        return toString(m.get_theme_mode());
    if (key == SettingsManager::KEY_IMAP_PORT)
        return m.get_imap_port();
    if (key == SettingsManager::KEY_IMAP_USE_SSL)
        return m.get_imap_use_ssl();
    if (key == SettingsManager::KEY_IMAP_USE_SMTP_CREDENTIALS)
        return m.get_imap_use_smtp_credentials();
    if (key == SettingsManager::KEY_ORG_ADDRESS)
        return m.get_organization_address();
    return {};
}

} // namespace

class TestSettingsManager : public QObject {
    Q_OBJECT
private slots:
    // Runs once before everything else. If it fails, Qt Test runs none of the tests, so init never
    // gets to delete a real user's settings.
    void initTestCase() {
        // The store must be the test's throw-away one, never the user's.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        // This check has to come first: any path starts with an empty string, so the next check
        // would pass with the variable unset.
        QVERIFY2(!config.isEmpty(), "XDG_CONFIG_HOME must point at the test's own folder");
        QVERIFY2(storeFile().startsWith(config), qPrintable(storeFile()));
    }

    void init() { QFile::remove(storeFile()); }

    void defaultsWhenNothingIsStored() {
        SettingsManager m;
        QCOMPARE(m.is_setup_complete(), false);
        QCOMPARE(m.get_font_size(), 16);
        QCOMPARE(toString(m.get_theme_mode()), toString(ThemeMode::SYSTEM));
        QCOMPARE(m.get_email_provider(), QStringLiteral("sendgrid"));
        QCOMPARE(m.get_unsubscribe_method(), QStringLiteral("mailto"));
        QCOMPARE(m.get_unsubscribe_email(), QString());
        QCOMPARE(m.get_imap_port(), 993);
        QCOMPARE(m.get_imap_use_ssl(), true);
        QCOMPARE(m.get_imap_use_smtp_credentials(), true);
        QCOMPARE(m.get_imap_folder(), QStringLiteral("INBOX"));
        QCOMPARE(m.get_imap_host(), QString());
        QCOMPARE(m.get_sender_email(), QString());
        // The SMTP port has no built-in default: the plain read gives an invalid value, and 587
        // appears only because the caller passes it.
        QVERIFY(!m.get_value(SettingsManager::KEY_SMTP_PORT).isValid());
        QCOMPARE(m.get_value(SettingsManager::KEY_SMTP_PORT, 587).toInt(), 587);
    }

    void badValuesInTheFileReadBackByTheRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("logged"); // the value used instead, or empty when the stored one is used
        const QString font = SettingsManager::KEY_FONT_SIZE;
        const QString theme = SettingsManager::KEY_THEME_MODE;
        const QString setup = SettingsManager::KEY_SETUP_COMPLETE;
        const QString port = SettingsManager::KEY_IMAP_PORT;
        // A section and a name in the file form one key, here accessibility/font_size. The number
        // arrives as text and is still accepted, so nothing is logged.
        QTest::newRow("font text 18") << QByteArray("[accessibility]\nfont_size=18\n") << font << QVariant(18)
                                      << QString();
        // Whole numbers outside 10 to 32 move to the nearest end: 40 becomes 32 and, below, 5
        // becomes 10.
        QTest::newRow("font 40 clamps") << QByteArray("[accessibility]\nfont_size=40\n") << font << QVariant(32)
                                        << QStringLiteral("32");
        QTest::newRow("font 5 clamps") << QByteArray("[accessibility]\nfont_size=5\n") << font << QVariant(10)
                                       << QStringLiteral("10");
        // Text that is not a whole number gives the default 16, not an end of the range. The same
        // goes for 18.5, which is not rounded, and for an empty value.
        QTest::newRow("font large") << QByteArray("[accessibility]\nfont_size=large\n") << font << QVariant(16)
                                    << QStringLiteral("16");
        QTest::newRow("font fraction") << QByteArray("[accessibility]\nfont_size=18.5\n") << font << QVariant(16)
                                       << QStringLiteral("16");
        QTest::newRow("font empty") << QByteArray("[accessibility]\nfont_size=\n") << font << QVariant(16)
                                    << QStringLiteral("16");
        // Theme names must match in case: Dark falls back to system, while dark two rows down is
        // used.
        QTest::newRow("theme Dark") << QByteArray("[accessibility]\ntheme_mode=Dark\n") << theme
                                    << QVariant(QStringLiteral("system")) << QStringLiteral("system");
        QTest::newRow("theme dark") << QByteArray("[accessibility]\ntheme_mode=dark\n") << theme
                                    << QVariant(QStringLiteral("dark")) << QString();
        QTest::newRow("theme light") << QByteArray("[accessibility]\ntheme_mode=light\n") << theme
                                     << QVariant(QStringLiteral("light")) << QString();
        QTest::newRow("theme blue") << QByteArray("[accessibility]\ntheme_mode=blue\n") << theme
                                    << QVariant(QStringLiteral("system")) << QStringLiteral("system");
        // Booleans, unlike themes, are accepted in other cases: TRUE here and False further down
        // are used without a warning.
        QTest::newRow("setup TRUE") << QByteArray("[app]\nsetup_complete=TRUE\n") << setup << QVariant(true)
                                    << QString();
        // Only the words count in the file. The text 1 reads as false, although the number 1 set
        // during a run reads as true.
        QTest::newRow("setup text 1") << QByteArray("[app]\nsetup_complete=1\n") << setup << QVariant(false)
                                      << QStringLiteral("false");
        QTest::newRow("setup yes") << QByteArray("[app]\nsetup_complete=yes\n") << setup << QVariant(false)
                                   << QStringLiteral("false");
        QTest::newRow("setup false") << QByteArray("[app]\nsetup_complete=false\n") << setup << QVariant(false)
                                     << QString();
        QTest::newRow("use_ssl False") << QByteArray("[imap]\nuse_ssl=False\n") << SettingsManager::KEY_IMAP_USE_SSL
                                       << QVariant(false) << QString();
        // The default for this setting is true, so the result false shows that an unrecognised
        // boolean reads as false and does not fall back to the default.
        QTest::newRow("smtp creds 0") << QByteArray("[imap]\nuse_smtp_credentials=0\n")
                                      << SettingsManager::KEY_IMAP_USE_SMTP_CREDENTIALS << QVariant(false)
                                      << QStringLiteral("false");
        QTest::newRow("port 143") << QByteArray("[imap]\nport=143\n") << port << QVariant(143) << QString();
        QTest::newRow("port imap") << QByteArray("[imap]\nport=imap\n") << port << QVariant(993)
                                   << QStringLiteral("993");
        // Kept in the file, but every send uses the program's own figures: a stored value other than those is
        // replaced, and said.
        QTest::newRow("rate limit -5") << QByteArray("[email]\nrate_limit=-5\n") << SettingsManager::KEY_RATE_LIMIT
                                       << QVariant() << QStringLiteral("100");
        QTest::newRow("batch size 0") << QByteArray("[email]\nbatch_size=0\n") << SettingsManager::KEY_BATCH_SIZE
                                      << QVariant() << QStringLiteral("50");
        QTest::newRow("retry count -1") << QByteArray("[email]\nretry_count=-1\n") << SettingsManager::KEY_RETRY_COUNT
                                        << QVariant() << QStringLiteral("3");
        // The stored 50 equals the program's own figure, so there is nothing to warn about.
        QTest::newRow("batch size as used")
            << QByteArray("[email]\nbatch_size=50\n") << SettingsManager::KEY_BATCH_SIZE << QVariant() << QString();
        // An unquoted comma makes the native store hand back a list; the text form keeps the words.
        QTest::newRow("address with comma")
            << QByteArray("[sender]\norg_address=1 Main St, Springfield\n") << SettingsManager::KEY_ORG_ADDRESS
            << QVariant(QStringLiteral("1 Main St, Springfield")) << QString();
    }

    void badValuesInTheFileReadBackByTheRules() {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        QFETCH(QString, logged);
        writeStoreFile(file);
        // Capture must start before the manager is built. For the rate limit, batch size and retry
        // count no getter is called afterwards, so their warning can only come from construction.
        test::LogCapture log;
        SettingsManager m;
        QCOMPARE(typedValue(m, key), expected);
        // The second read must give the same value and, by the count below, must not log a second
        // warning.
        QCOMPARE(typedValue(m, key), expected);
        // Each value not used as written is named once, with what is used instead.
        QStringList lines;
        for (const QString& line : log.lines())
            if (line.contains(QStringLiteral("Setting ") + key + QStringLiteral(": ")))
                lines << line;
        if (logged.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
            return;
        }
        QCOMPARE(lines.size(), 1);
        // The beginning and the end of the message are checked separately, which leaves the quoted
        // stored text open. For a font size of 40 the line must end in: using 32.
        QVERIFY2(lines[0].contains(QStringLiteral("WARNING - Setting %1: the stored value \"").arg(key)) &&
                     lines[0].endsWith(QStringLiteral("\" is not used as written; using ") + logged),
                 qPrintable(lines[0]));
    }

    void valuesWrittenInThisRunKeepTheirType_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("expected");
        // A number counts by its value, but text only by its word: 1 is true as a number and false
        // as text.
        QTest::newRow("number 1") << QVariant(1) << true;
        QTest::newRow("number 0") << QVariant(0) << false;
        QTest::newRow("boolean true") << QVariant(true) << true;
        QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << false;
        QTest::newRow("text True") << QVariant(QStringLiteral("True")) << true;
    }

    void valuesWrittenInThisRunKeepTheirType() {
        QFETCH(QVariant, value);
        QFETCH(bool, expected);
        SettingsManager m;
        // The same manager writes and reads, with no sync or second manager between, so the
        // value's own type decides and not its text form from the file.
        m.set_value(SettingsManager::KEY_SETUP_COMPLETE, value);
        QCOMPARE(m.is_setup_complete(), expected);
    }

    // Everything the typed setters write must read back the same from the file in the next run,
    // where the native store hands numbers and booleans back as text.
    void typedValuesSurviveTheNextRun() {
        {
            // The inner block ends this manager's life before the next one is built. The values
            // differ from the defaults, such as port 143 against 993, so a lost write cannot pass
            // unnoticed.
            SettingsManager m;
            m.set_font_size(40);
            m.set_theme_mode(ThemeMode::DARK);
            m.set_organization_name(QStringLiteral("Friends of the Park"));
            m.set_organization_address(QStringLiteral("1 Main St, Springfield"));
            m.set_sender_name(QStringLiteral("Ana"));
            m.set_sender_email(QStringLiteral("ana@example.org"));
            m.set_reply_to(QStringLiteral("reply@example.org"));
            m.set_unsubscribe_method(QStringLiteral("url"));
            // Differs from the reply and sender addresses; otherwise the fallback could hide that
            // this one was not stored.
            m.set_unsubscribe_email(QStringLiteral("leave@example.org"));
            m.set_email_provider(QStringLiteral("smtp"));
            m.set_imap_host(QStringLiteral("imap.example.org"));
            m.set_imap_port(143);
            m.set_imap_use_ssl(false);
            m.set_imap_username(QStringLiteral("ana"));
            m.set_imap_use_smtp_credentials(false);
            m.set_imap_folder(QStringLiteral("Requests"));
            m.sync();
        }
        SettingsManager m;
        // The raw value shows that 40 was already limited to 32 when written. The typed getter
        // alone could not prove it, since it limits values on reading too.
        QCOMPARE(m.get_value(SettingsManager::KEY_FONT_SIZE).toString(), QStringLiteral("32"));
        QCOMPARE(m.get_font_size(), 32);
        QCOMPARE(toString(m.get_theme_mode()), toString(ThemeMode::DARK));
        QCOMPARE(m.get_organization_name(), QStringLiteral("Friends of the Park"));
        QCOMPARE(m.get_organization_address(), QStringLiteral("1 Main St, Springfield"));
        QCOMPARE(m.get_sender_name(), QStringLiteral("Ana"));
        QCOMPARE(m.get_sender_email(), QStringLiteral("ana@example.org"));
        QCOMPARE(m.get_reply_to(), QStringLiteral("reply@example.org"));
        QCOMPARE(m.get_unsubscribe_method(), QStringLiteral("url"));
        QCOMPARE(m.get_unsubscribe_email(), QStringLiteral("leave@example.org"));
        QCOMPARE(m.get_email_provider(), QStringLiteral("smtp"));
        QCOMPARE(m.get_imap_host(), QStringLiteral("imap.example.org"));
        QCOMPARE(m.get_imap_port(), 143);
        QCOMPARE(m.get_imap_use_ssl(), false);
        QCOMPARE(m.get_imap_username(), QStringLiteral("ana"));
        QCOMPARE(m.get_imap_use_smtp_credentials(), false);
        QCOMPARE(m.get_imap_folder(), QStringLiteral("Requests"));
    }

    void setupFlagReachesStorageAtOnce() {
        test::LogCapture logs;
        SettingsManager m;
        m.set_setup_complete();
        // A second reader of the file sees it without any sync by the writer.
        QSettings other(storeFile(), QSettings::IniFormat);
        // Comparing as text works whether the store hands back a boolean or a string. The stored
        // word is lower-case, while the log message says True.
        QCOMPARE(other.value(SettingsManager::KEY_SETUP_COMPLETE).toString(), QStringLiteral("true"));
        QVERIFY(logs.contains(QStringLiteral("Setup complete flag set to True")));
    }

    // Each row empties one more address than the row before, so the expected result steps through
    // the order: own address, reply address, sender, then nothing.
    void unsubscribeAddressFallsBack_data() {
        QTest::addColumn<QString>("unsubscribe");
        QTest::addColumn<QString>("replyTo");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own address") << "leave@x.org"
                                     << "reply@x.org"
                                     << "from@x.org"
                                     << "leave@x.org";
        QTest::newRow("reply address") << ""
                                       << "reply@x.org"
                                       << "from@x.org"
                                       << "reply@x.org";
        QTest::newRow("sender address") << ""
                                        << ""
                                        << "from@x.org"
                                        << "from@x.org";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << ""
                                 << "";
    }

    void unsubscribeAddressFallsBack() {
        QFETCH(QString, unsubscribe);
        QFETCH(QString, replyTo);
        QFETCH(QString, sender);
        QFETCH(QString, expected);
        SettingsManager m;
        m.set_unsubscribe_email(unsubscribe);
        m.set_reply_to(replyTo);
        m.set_sender_email(sender);
        QCOMPARE(m.get_unsubscribe_email(), expected);
        // The fallback is applied when reading only.
        QCOMPARE(m.get_value(SettingsManager::KEY_UNSUBSCRIBE_EMAIL).toString(), unsubscribe);
    }

    void windowGeometry() {
        SettingsManager m;
        QWidget w;
        // Without saved geometry the function returns false, but it still gives the window the
        // default size passed in.
        QVERIFY(!restore_window_geometry(m, &w, QStringLiteral("never_saved"), 640, 480));
        QCOMPARE(w.size(), QSize(640, 480));

        w.setGeometry(40, 50, 720, 530);
        save_window_geometry(m, &w, QStringLiteral("add_subscriber"));
        m.sync();

        SettingsManager next;
        QWidget again;
        // The default of 100 by 100 differs from the saved size, so 720 by 530 can only come from
        // the stored block.
        QVERIFY(restore_window_geometry(next, &again, QStringLiteral("add_subscriber"), 100, 100));
        QCOMPARE(again.size(), QSize(720, 530));

        // A value of another kind, or a block the window refuses, gives the default size.
        next.set_value(QStringLiteral("geometry/text"), QStringLiteral("not a block"));
        next.set_value(QStringLiteral("geometry/junk"), QByteArray("junk"));
        QWidget third;
        QVERIFY(!restore_window_geometry(next, &third, QStringLiteral("text"), 300, 200));
        QCOMPARE(third.size(), QSize(300, 200));
        // The same widget is used again with a slightly different default, so a size left over
        // from the call before would be noticed.
        QVERIFY(!restore_window_geometry(next, &third, QStringLiteral("junk"), 310, 210));
        QCOMPARE(third.size(), QSize(310, 210));
    }

    void splitterState() {
        SettingsManager m;
        QVERIFY(!m.restore_splitter_state(QStringLiteral("main")).has_value());
        // The length 7 is needed because the data begins with a zero byte: without it the array
        // would end there and be empty. The seven bytes are 0, 1 and the five letters of state.
        m.save_splitter_state(QByteArray("\x00\x01state", 7), QStringLiteral("main"));
        m.sync();
        SettingsManager next;
        QCOMPARE(next.restore_splitter_state(QStringLiteral("main")).value_or(QByteArray()),
                 QByteArray("\x00\x01state", 7));
    }

    void providerChangesAreAnnounced() {
        SettingsManager m;
        // The spy must be connected before the first change. It records signals directly, so the
        // counts can be read without running an event loop.
        QSignalSpy spy(&m, &SettingsManager::provider_settings_changed);
        m.set_email_provider(QStringLiteral("smtp"));
        QCOMPARE(spy.count(), 1);
        m.set_email_provider(QStringLiteral("smtp")); // unchanged
        QCOMPARE(spy.count(), 1);
        m.set_value(SettingsManager::KEY_SMTP_HOST, QStringLiteral("mail.example.org"));
        m.set_value(SettingsManager::KEY_SMTP_PORT, 465);
        m.set_value(SettingsManager::KEY_SMTP_USE_TLS, true);
        m.set_value(SettingsManager::KEY_SMTP_USERNAME, QStringLiteral("ana"));
        // One signal from the provider change plus one for each of the four SMTP values makes
        // five. The generic set_value announces changes just as the named setter does.
        QCOMPARE(spy.count(), 5);
        m.set_sender_name(QStringLiteral("Ana"));
        m.set_imap_host(QStringLiteral("imap.example.org"));
        // The sender name and the IMAP host are not provider settings, so the count stays at five.
        QCOMPARE(spy.count(), 5);
    }

    // Worker threads read (the batch queue reads for every message) while the GUI thread writes.
    void readersOnOtherThreadsWhileWriting() {
        SettingsManager m;
        // Must be stored before the readers start: the default name is empty, lacks the org-
        // prefix and would be counted as bad.
        m.set_organization_name(QStringLiteral("org-0"));
        std::atomic<bool> stop{false};
        // The readers only count errors. Qt Test macros belong on the test's own thread, so the
        // total is compared after the threads have ended.
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&] {
                while (!stop.load()) {
                    if (!m.get_organization_name().startsWith(QLatin1String("org-")))
                        ++bad;
                    // The two reads may see two different sizes, as the writer can change it in
                    // between; each must still lie between 10 and 32.
                    if (m.get_font_size() < 10 || m.get_font_size() > 32)
                        ++bad;
                }
            });
        for (int i = 1; i <= 2000; ++i) {
            m.set_organization_name(QStringLiteral("org-%1").arg(i));
            // The remainder runs from 0 to 22, so the sizes cover exactly 10 to 32 and are never
            // limited: i = 22 gives 32 and i = 23 gives 10.
            m.set_font_size(10 + i % 23);
            // Syncs at 500, 1000, 1500 and 2000, so that writing the file also overlaps with the
            // readers.
            if (i % 500 == 0)
                m.sync();
        }
        // The flag must be set before the joins, or the readers would loop for ever. The joins
        // must come before any check that could return early: the threads use local variables by
        // reference, and destroying an unjoined std::thread ends the program.
        stop = true;
        for (auto& r : readers)
            r.join();
        QCOMPARE(bad.load(), 0);
        QCOMPARE(m.get_organization_name(), QStringLiteral("org-2000"));
    }

    void oneManagerPerProcess() {
        QCOMPARE(get_settings_manager(), get_settings_manager());
        // Ties the helper's path to the manager's real file; the other tests rely on the two being
        // the same.
        QCOMPARE(get_settings_manager()->file_name(), storeFile());
    }
};

// Needs the full widget application, because windowGeometry creates QWidget objects.
QTEST_MAIN(TestSettingsManager)
#include "test_settings_manager.moc"
