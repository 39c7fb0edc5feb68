/*
 * Tests the tooltip manager with its built-in table and with content files written for the
 * purpose, plus the small help button. A manager loads its content while it is constructed, from
 * the path it is given: a usable file replaces the 25 built-in entries, a missing or malformed one
 * leaves them in place. Tests of the built-in table therefore pass a path that does not exist.
 * Widgets are tied to entries by id, and later changes to an entry reach the widget registered
 * under that id.
 */
#include "support/log_capture.h"
#include "ui/widgets/contextual_help_button.h"
#include "ui/widgets/tooltip_manager.h"

#include <QLineEdit>
#include <QtTest>

using namespace vonnel;

namespace {

// The QFile destructor closes the file, so the text is fully written before the caller passes the
// path on. The directory is deleted along with dir, which therefore has to outlive the loading.
QString writeJson(QTemporaryDir& dir, const QByteArray& text) {
    const QString path = dir.filePath(QStringLiteral("tooltips.json"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

QStringList idsOf(const std::vector<TooltipContent>& contents) {
    QStringList out;
    for (const TooltipContent& c : contents)
        out << c.widget_id;
    return out;
}

} // namespace

class TestTooltipManager : public QObject {
    Q_OBJECT
private slots:
    void builtInTableWithoutAFile() {
        QTemporaryDir dir;
        TooltipManager manager(dir.filePath(QStringLiteral("missing.json")));
        const QStringList ids = manager.get_all_widget_ids();
        QCOMPARE(ids.size(), 25);
        // Checking the first and last id pins the table's order as well as its size.
        QCOMPARE(ids.first(), QStringLiteral("email_input"));
        QCOMPARE(ids.last(), QStringLiteral("bounce_rate"));
        QCOMPARE(manager.config().delay_ms, 500);
        QCOMPARE(manager.config().visible_time_ms, 10000);
        // No content file is installed with the program.
        QVERIFY(!QFileInfo::exists(TooltipManager::default_content_path()));
    }

    void extendedTexts_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("text");
        // The full form joins short text, long text and example with blank lines between them.
        QTest::newRow("long and example")
            << QStringLiteral("smtp_port_input")
            << QStringLiteral("SMTP server port number\n\nCommon ports: 587 (TLS), 465 (SSL), 25 (unencrypted)\n\n"
                              "Example: 587");
        // This entry has an example but no long text, and its extended form is still just the
        // short text: the example appears only behind a long text.
        QTest::newRow("example only") << QStringLiteral("smtp_host_input") << QStringLiteral("SMTP server hostname");
        QTest::newRow("topic only") << QStringLiteral("file_selector") << QStringLiteral("Select a CSV file to import");
        QTest::newRow("long, no example")
            << QStringLiteral("bounce_rate")
            << QStringLiteral(
                   "Percentage of emails that couldn't be delivered\n\nHigh bounce rates can harm your sender "
                   "reputation.");
    }
    void extendedTexts() {
        QFETCH(QString, id);
        QFETCH(QString, text);
        TooltipManager manager(QStringLiteral("/nonexistent/tooltips.json"));
        QCOMPARE(manager.get_tooltip_content(id)->get_tooltip_text(true), text);
        // Without the extended flag, the result is the short text alone, whatever else the entry
        // holds.
        QCOMPARE(manager.get_tooltip_content(id)->get_tooltip_text(false), manager.get_tooltip_content(id)->short_text);
    }

    void searchAndHelpTopics() {
        TooltipManager manager(QStringLiteral("/nonexistent/tooltips.json"));
        QCOMPARE(
            idsOf(manager.search_tooltips(QStringLiteral("CSV"))),
            (QStringList{QStringLiteral("btn_import"), QStringLiteral("btn_export"), QStringLiteral("file_selector")}));
        // An empty query matches every entry.
        QCOMPARE(int(manager.search_tooltips(QString()).size()), 25);
        QVERIFY(manager.search_tooltips(QStringLiteral("Riverside")).empty()); // examples are not searched
        // Two requests follow but one signal is expected: file_selector has a help topic, btn_add
        // has none and stays silent.
        QSignalSpy help(&manager, &TooltipManager::help_requested);
        manager.show_help_for_widget(QStringLiteral("file_selector"));
        manager.show_help_for_widget(QStringLiteral("btn_add"));
        QCOMPARE(help.size(), 1);
        QCOMPARE(help.first().first().toString(), QStringLiteral("import-export"));
    }

    void registeredWidgets() {
        TooltipManager manager(QStringLiteral("/nonexistent/tooltips.json"));
        QLineEdit known, unknown, custom;
        unknown.setToolTip(QStringLiteral("kept"));
        manager.register_widget(&known, QStringLiteral("email_input"));
        // An id without an entry leaves the widget's own tooltip alone, but still becomes its
        // object name.
        manager.register_widget(&unknown, QStringLiteral("not_in_table"));
        // A text passed at registration is used as it is, so the id needs no entry in the table.
        manager.register_widget(&custom, QStringLiteral("email_input_2"), QStringLiteral("Mine"));
        QCOMPARE(known.toolTip(), QStringLiteral("Enter the subscriber's email address"));
        QCOMPARE(known.objectName(), QStringLiteral("email_input"));
        QCOMPARE(unknown.toolTip(), QStringLiteral("kept"));
        QCOMPARE(unknown.objectName(), QStringLiteral("not_in_table"));
        QCOMPARE(custom.toolTip(), QStringLiteral("Mine"));

        // Replaces the entry and updates the registered widget at once. The new entry carries only
        // a short text, hence no extended help afterwards.
        manager.set_tooltip_content(QStringLiteral("email_input"), QStringLiteral("New text"));
        QCOMPARE(known.toolTip(), QStringLiteral("New text"));
        QVERIFY(!manager.get_tooltip_content(QStringLiteral("email_input"))->has_extended_help());
        // Cuts the tie to the widget but leaves its tooltip as it was, so "Later" changes the
        // entry and not the field.
        manager.unregister_widget(QStringLiteral("email_input"));
        manager.set_tooltip_content(QStringLiteral("email_input"), QStringLiteral("Later"));
        QCOMPARE(known.toolTip(), QStringLiteral("New text"));

        QSignalSpy shown(&manager, &TooltipManager::tooltip_shown);
        manager.show_extended_tooltip(QStringLiteral("bounce_rate")); // no widget: nothing shown, still reported
        manager.show_extended_tooltip(QStringLiteral("no_content"));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first().toString(), QStringLiteral("bounce_rate"));

        manager.enter_whats_this_mode();
        QVERIFY(manager.is_whats_this_mode());
        manager.exit_whats_this_mode();
        QVERIFY(!manager.is_whats_this_mode());
    }

    void contentFile() {
        QTemporaryDir dir;
        // The raw string spares escaping the quotes. The keys "version" and "other" are there to
        // show that unknown keys do not spoil the load.
        const QString path = writeJson(dir, R"({"version": 2, "tooltips": {
            "zeta": {"short": "Last <b>first</b>", "long": "More", "keywords": ["greek"], "other": 1},
            "alpha": {"short": "First", "help_topic": "faq"}}})");
        TooltipManager manager(path);
        // Ids keep the order of the file. QJsonObject sorts its keys, which would put alpha first,
        // so the order cannot be taken from it.
        QCOMPARE(manager.get_all_widget_ids(), (QStringList{QStringLiteral("zeta"), QStringLiteral("alpha")}));
        // Keywords are searched as well, without regard to case.
        QCOMPARE(idsOf(manager.search_tooltips(QStringLiteral("GREEK"))), QStringList{QStringLiteral("zeta")});
        QCOMPARE(manager.get_tooltip_content(QStringLiteral("alpha"))->help_topic, QStringLiteral("faq"));
        // Text from the file is never taken for markup.
        QLineEdit field;
        manager.register_widget(&field, QStringLiteral("zeta"));
        QVERIFY(field.toolTip().contains(QLatin1String("&lt;b&gt;first&lt;/b&gt;")));
    }

    void badContentFiles_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("entries");
        // A valid object without the key counts as a file with no tooltips: the table is empty and
        // nothing is logged.
        QTest::newRow("no tooltips key") << QByteArray(R"({"other": {}})") << 0;
        QTest::newRow("not JSON") << QByteArray("{nope") << 25;
        QTest::newRow("tooltips not an object") << QByteArray(R"({"tooltips": []})") << 25;
        // One bad entry rejects the whole file: "a" is well formed but is dropped along with "b",
        // and the built-in table stays.
        QTest::newRow("entry not an object") << QByteArray(R"({"tooltips": {"a": {"short": "x"}, "b": 3}})") << 25;
        QTest::newRow("top level an array") << QByteArray("[]") << 25;
    }
    void badContentFiles() {
        QFETCH(QByteArray, json);
        QFETCH(int, entries);
        QTemporaryDir dir;
        // Must exist before the manager, since loading, and any message about it, happens in the
        // constructor.
        test::LogCapture log;
        TooltipManager manager(writeJson(dir, json));
        QCOMPARE(int(manager.tooltips().size()), entries);
        // The message is expected exactly when the built-in table was kept, so a count of 25 also
        // stands for a failed load.
        QCOMPARE(log.contains(QStringLiteral("Failed to load tooltip content")), entries == 25);
    }

    void helpButton() {
        ContextualHelpButton button(QStringLiteral("scheduling"));
        QCOMPARE(button.text(), QStringLiteral("?"));
        // The size holds although the button is not shown or placed in a layout.
        QCOMPARE(button.size(), QSize(20, 20));
        QCOMPARE(button.toolTip(), QStringLiteral("Click for more information"));
        QSignalSpy clicked(&button, &ContextualHelpButton::help_clicked);
        button.click();
        button.click();
        QCOMPARE(clicked.size(), 2);
        // The signal carries the topic given to the constructor, so one slot can serve several
        // buttons.
        QCOMPARE(clicked.last().first().toString(), QStringLiteral("scheduling"));
    }
};

// Creates the application object before the tests run; without it no widget could be constructed.
QTEST_MAIN(TestTooltipManager)
#include "test_tooltip_manager.moc"
