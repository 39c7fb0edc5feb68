/*
 * Drives the export dialog as a user would and checks what it shows, emits and logs. Dialogs that
 * open on top of it are modal, so a test first arms a watcher, such as answerFileDialog or
 * test::answerNextBox, and only then clicks; the click returns once the watcher has answered. What
 * the watcher saw is kept in a shared record and compared afterwards. One test compares the
 * dialog's note with a file written by SubscriberExportService, and the last checks the layout
 * once for each theme row.
 */
#include "services/subscriber_export_service.h"
#include "support/find_child.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "ui/dialogs/export_subscriber_dialog.h"
#include "ui/modal_helper.h"
#include "utils/logging.h"

#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

using test::child;

// Answers the save-file dialogs that open: chooses path, or cancels when path is empty. Counts the dialogs and
// keeps what the first one proposed.
struct FileChoice {
    int opened = 0;
    QString title;
    QStringList proposed;
    QStringList filters;
};

// Arms a watch and returns at once; the record fills later, when a file dialog opens. The lambda
// holds its own shared_ptr, so the record stays valid for whichever of the watch and the test
// lasts longer. Pass a context that dies with the test when no dialog is expected, because the
// default, qApp, outlives every test.
std::shared_ptr<FileChoice> answerFileDialog(const QString& path, QObject* context = qApp) {
    auto seen = std::make_shared<FileChoice>();
    test::onNextModal<QFileDialog>(
        [seen, path](QFileDialog* fd) {
            ++seen->opened;
            seen->title = fd->windowTitle();
            // Read before the dialog is answered: choosing a path replaces the proposed selection.
            seen->proposed = fd->selectedFiles();
            seen->filters = fd->nameFilters();
            if (path.isEmpty()) {
                fd->reject();
                return;
            }
            test::chooseInFileDialog(fd, path);
        },
        5000, context);
    return seen;
}

} // namespace

class TestExportSubscriberDialog : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }
    // Qt Test runs this after each test and each data row, failed ones included. A failed check
    // returns early and could leave a box or file dialog open, which would then stand in the way
    // of the next test. The export dialogs are locals and need no closing.
    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) || qobject_cast<QFileDialog*>(w))
                w->close();
    }

    // Scopes without subscribers cannot be chosen; "All" always can, and is the one checked.
    void scopeChoices_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("filtered");
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<bool>>("enabled");
        // Only the total is above zero, so the first two choices must be off. The count 2500 must
        // read "2,500", with a thousands separator.
        QTest::newRow("only a total") << 0 << 0 << 2500
                                      << QStringList{u"Selected subscribers only (0 selected)"_s,
                                                     u"Filtered subscribers (0 matching)"_s,
                                                     u"All subscribers (2,500 total)"_s}
                                      << QList<bool>{false, false, true};
        // A total of 0 still leaves "All" enabled, unlike the other two scopes, so there is a
        // choice left to be checked.
        QTest::newRow("nobody at all") << 0 << 0 << 0
                                       << QStringList{u"Selected subscribers only (0 selected)"_s,
                                                      u"Filtered subscribers (0 matching)"_s,
                                                      u"All subscribers (0 total)"_s}
                                       << QList<bool>{false, false, true};
        // One selected subscriber is the smallest count that enables its scope, and 1234567 needs
        // two separators.
        QTest::newRow("every scope") << 1 << 1250 << 1234567
                                     << QStringList{u"Selected subscribers only (1 selected)"_s,
                                                    u"Filtered subscribers (1,250 matching)"_s,
                                                    u"All subscribers (1,234,567 total)"_s}
                                     << QList<bool>{true, true, true};
    }
    void scopeChoices() {
        QFETCH(int, selected);
        QFETCH(int, filtered);
        QFETCH(int, total);
        QFETCH(QStringList, texts);
        QFETCH(QList<bool>, enabled);
        ExportSubscriberDialog dialog(selected, filtered, total);
        // The order matters: index i picks the radio, its text and its enabled flag alike.
        const QList<QRadioButton*> radios{child<QRadioButton>(dialog, "selectedRadio"),
                                          child<QRadioButton>(dialog, "filteredRadio"),
                                          child<QRadioButton>(dialog, "allRadio")};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(radios[i]->text(), texts[i]);
            QCOMPARE(radios[i]->isEnabled(), enabled[i]);
        }
        // Holds in the row where every scope is enabled too: a selection handed to the dialog does
        // not change the preselected scope.
        QVERIFY(radios[2]->isChecked());
        QVERIFY(dialog.export_scope() == ExportScope::ALL);
        QCOMPARE(dialog.selected_count(), selected);
        QCOMPARE(dialog.total_count(), total);
    }

    void noColumnWarnsWithoutAskingForAFile() {
        ExportSubscriberDialog dialog(0, 0, 10);
        QSignalSpy requested(&dialog, &ExportSubscriberDialog::export_requested);
        dialog.show();
        for (auto* check : child<QGroupBox>(dialog, "columnGroup")->findChildren<QCheckBox*>())
            check->setChecked(false);
        QVERIFY(dialog.selected_columns().isEmpty());
        // The watch ends with this test's dialog, so that it never answers the next test's file dialog.
        auto files = answerFileDialog(m_dir.filePath(u"never.csv"_s), &dialog);
        // Armed before the click, because the warning box is modal and the click does not return
        // until it is answered.
        auto box = test::answerNextBox();
        child<QPushButton>(dialog, "exportButton")->click();
        QVERIFY(box->seen);
        QCOMPARE(box->title, u"No Columns Selected"_s);
        QCOMPARE(box->text, u"Please select at least one column to export."_s);
        // Gives a file dialog that opens late the time to be counted; without the wait, the zero
        // below could be read too early.
        QTest::qWait(400);
        QCOMPARE(files->opened, 0);
        QCOMPARE(requested.count(), 0);
        QVERIFY(dialog.isVisible());
    }

    void cancelledFileChoiceStaysOpenAndAsksAgain() {
        ExportSubscriberDialog dialog(3, 5, 10);
        QList<ExportOptions> got;
        // Copies each emitted ExportOptions, so that the fields can be checked after the dialog
        // has been accepted.
        connect(&dialog, &ExportSubscriberDialog::export_requested, this,
                [&got](const ExportOptions& options) { got << options; });
        dialog.show();
        test::LogCapture log;

        // An empty path makes the watcher reject the file dialog.
        auto cancelled = answerFileDialog(QString());
        child<QPushButton>(dialog, "exportButton")->click();
        QCOMPARE(cancelled->opened, 1);
        QCOMPARE(cancelled->title, u"Save CSV File"_s);
        QCOMPARE(cancelled->filters, (QStringList{u"CSV Files (*.csv)"_s, u"All Files (*)"_s}));
        // The proposal is a bare name, so the file dialog starts in the working folder.
        QCOMPARE(cancelled->proposed,
                 QStringList{QDir::current().absoluteFilePath(SubscriberExportService::generate_default_filename())});
        QVERIFY(got.isEmpty());
        QVERIFY(dialog.isVisible());
        QVERIFY(log.contains(u"Export cancelled: no file selected"_s));

        // Only Opt-in Date and Email left, and no header: table order, whatever order they were set in.
        for (const char* id : {"name", "tags", "consent_status"})
            child<QCheckBox>(dialog, id)->setChecked(false);
        child<QCheckBox>(dialog, "headerCheck")->setChecked(false);
        // Built with 5 filtered subscribers, so this radio is enabled; click() on a disabled
        // button does nothing.
        child<QRadioButton>(dialog, "filteredRadio")->click();
        // No extension is added to the chosen name.
        const QString path = m_dir.filePath(u"list"_s);
        auto chosen = answerFileDialog(path);
        // The same dialog is used again, which shows that a cancelled choice leaves it fit for
        // another try.
        child<QPushButton>(dialog, "exportButton")->click();
        QCOMPARE(chosen->opened, 1);
        // Exactly one over both tries: the cancelled one emitted nothing, the second emitted once.
        QCOMPARE(got.size(), 1);
        QVERIFY(got[0].scope == ExportScope::FILTERED);
        // Five columns less the three unchecked leave these two, which is also the columns=2 of
        // the log line below.
        QCOMPARE(got[0].columns, (QStringList{u"email"_s, u"consent_date"_s}));
        QVERIFY(!got[0].include_header);
        // file_path is optional; a missing one becomes an empty string here, which fails the
        // comparison instead of being dereferenced.
        QCOMPARE(got[0].file_path.value_or(QString()), path);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(log.contains(u"Export requested: scope=filtered, columns=2, file="_s + path));
        QVERIFY(!QFile::exists(path)); // the dialog itself writes nothing
    }

    void scopeFollowsTheRadio_data() {
        // The first column is the radio's object name, the second the text that toString gives for
        // its scope.
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("scope");
        QTest::newRow("selected") << u"selectedRadio"_s << u"selected"_s;
        QTest::newRow("filtered") << u"filteredRadio"_s << u"filtered"_s;
        QTest::newRow("all") << u"allRadio"_s << u"all"_s;
    }
    void scopeFollowsTheRadio() {
        QFETCH(QString, radio);
        QFETCH(QString, scope);
        // All three counts are above zero, so that each radio can be clicked.
        ExportSubscriberDialog dialog(2, 4, 8);
        dialog.findChild<QRadioButton*>(radio)->click();
        QCOMPARE(toString(dialog.export_scope()), scope);
        auto chosen = answerFileDialog(m_dir.filePath(u"scope.csv"_s));
        // Called directly, without the Export button; it opens the file dialog itself, so the
        // watch above has to be armed first.
        const std::optional<ExportOptions> options = dialog.get_export_options();
        QVERIFY(options);
        QCOMPARE(toString(options->scope), scope);
        // No checkbox was touched, so this is the default: all five columns in table order, with
        // the header.
        QCOMPARE(options->columns,
                 (QStringList{u"email"_s, u"name"_s, u"tags"_s, u"consent_status"_s, u"consent_date"_s}));
        QVERIFY(options->include_header);
    }

    void outcomeBoxes() {
        ExportSubscriberDialog dialog(0, 0, 1250);
        QSignalSpy completed(&dialog, &ExportSubscriberDialog::export_completed);
        const QString path = u"/tmp/<b>lists</b>/out.csv"_s;
        // Starts at -1 so that a handler that never ran cannot pass for a count of 0.
        int completedWhileBoxOpen = -1;
        QString title, text;
        // Starts at a value other than the expected PlainText, so a match must come from the box.
        Qt::TextFormat format = Qt::AutoText;
        // Capturing locals by reference works because show_success returns only after the box has
        // been answered.
        test::onNextModal<QMessageBox>([&](QMessageBox* b) {
            completedWhileBoxOpen = int(completed.count());
            title = b->windowTitle();
            text = b->text();
            format = b->textFormat();
            b->button(QMessageBox::Ok)->click();
        });
        dialog.show_success(1250, path);
        QCOMPARE(title, u"Export Complete"_s);
        QCOMPARE(text, u"Successfully exported 1,250 subscribers to:\n"_s + path);
        QCOMPARE(format, Qt::PlainText);
        // The signal must come after the user closes the box: none had been emitted while it was
        // open, and one has been by the time show_success returns.
        QCOMPARE(completedWhileBoxOpen, 0);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.first().at(0).toLongLong(), 1250);
        QCOMPARE(completed.first().at(1).toString(), path);

        auto failed = test::answerNextBox();
        // The markup and the %1 must come through unchanged: the message is neither rendered nor
        // treated as a pattern to fill in.
        dialog.show_error(u"Disk full <i>%1</i>"_s);
        QCOMPARE(failed->title, u"Export Failed"_s);
        QCOMPARE(failed->text, u"Failed to export subscribers:\nDisk full <i>%1</i>"_s);
        QCOMPARE(failed->format, Qt::PlainText);
        // Still the one from show_success; a failure does not count as a completed export.
        QCOMPARE(completed.count(), 1);
    }

    // The note names the file the export service really writes.
    void noteMatchesTheServiceFile() {
        ExportSubscriberDialog dialog;
        const QString note = child<QLabel>(dialog, "noteLabel")->text();
        QCOMPARE(note, u"The file will be saved as UTF-8 CSV with a byte-order mark, compatible with Excel."_s);
        const QString path = m_dir.filePath(u"service.csv"_s);
        SubscriberExportService service;
        // The ë is outside ASCII, so the file's bytes tell UTF-8 from a single-byte encoding:
        // UTF-8 writes it as C3 AB.
        const ExportResult result =
            service.export_to_csv(std::vector<SubscriberRecord>{{u"zo\u00eb@example.org"_s, u"Zo\u00eb"_s}}, path);
        QVERIFY(result.success);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // These three bytes are the UTF-8 byte-order mark that the note promises.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.contains(u"Zo\u00eb"_s.toUtf8()));
    }

    void screen_data() { test::add_theme_rows(); }
    void screen() {
        QFETCH(test::ScreenLook, look);
        // Declared before the dialog, so the theme is there when the dialog is built and is
        // destroyed after it.
        const test::ScreenTheme theme(look);
        ExportSubscriberDialog dialog(12, 340, 2500);
        const QStringList problems = test::show_check_and_save(&dialog, u"export_subscriber_dialog"_s + theme.suffix());
        // Joins the problems one per line, so a failure prints them all at once.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestExportSubscriberDialog)
#include "test_export_subscriber_dialog.moc"
