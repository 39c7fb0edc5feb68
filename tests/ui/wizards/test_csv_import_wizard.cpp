#include "repositories/subscriber_repository.h"
#include "vonnel_paths.h"
#include "support/layout_check.h"
#include "support/temp_database.h"
#include "ui/dialogs/csv_export_dialog.h"
#include "ui/dialogs/export_worker.h"
#include "ui/wizards/csv_import_wizard.h"
#include "ui/wizards/file_selection_step.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "ui/main_window.h"
#include "../modal_helper.h"

#include <QAccessible>

#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

QString fixture(const char* name) {
    return QStringLiteral(VONNEL_SOURCE_DIR "/tests/data/csv/") + QLatin1String(name);
}

template <class T> T* child(QObject& parent, const QString& name) {
    return parent.findChild<T*>(name);
}

QPushButton* next(CSVImportWizard& w) {
    return child<QPushButton>(w, u"nextButton"_s);
}

// Loads a file the way the getting-started wizard hands one over.
bool loadInitial(CSVImportWizard& w) {
    auto* step = w.findChild<FileSelectionStep*>();
    return QTest::qWaitFor(
        [&] { return !child<QLineEdit>(w, u"pathEdit"_s)->text().isEmpty() && !step->is_loading(); }, 20000);
}

// Chooses a file on the first page and waits until it has been read.
bool loadFile(CSVImportWizard& w, const QString& path) {
    auto* step = w.findChild<FileSelectionStep*>();
    step->_load_file(path);
    return QTest::qWaitFor([&] { return !step->is_loading(); }, 20000);
}

QComboBox* mapping(CSVImportWizard& w, int column) {
    return child<QComboBox>(w, u"mapping_%1"_s.arg(column));
}

// What a screen reader on Linux names a combo box by: the labels tied to it (its own name is its current text).
QStringList labelledBy(QWidget* widget) {
    QStringList out;
    for (const auto& [other, relation] : QAccessible::queryAccessibleInterface(widget)->relations(QAccessible::Label))
        out << other->text(QAccessible::Name);
    return out;
}

// Picks an entry from a combo box's list as the mouse does.
void pick(QComboBox* combo, const QString& text) {
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    const QModelIndex index = view->model()->index(combo->findText(text), 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

bool waitForResult(CSVImportWizard& w) {
    auto* title = child<QLabel>(w, u"titleLabel"_s);
    return QTest::qWaitFor([&] { return title->text() != u"Importing Subscribers"_s; }, 30000);
}

// Something found wrong on the way, said in words; false where it was.
using Check = std::function<bool(bool ok, const QString& what)>;

// The road a user walks: the main window, Ctrl+I, Browse and the file chooser. steps runs on the wizard once the
// file is read and answers whether to go on; then Import, and Close once it ends. What went wrong, in words.
QStringList importFromMainWindow(const QString& path,
                                 const std::function<bool(CSVImportWizard*, const Check&)>& steps) {
    QStringList failures;
    const Check check = [&failures](bool ok, const QString& what) {
        if (!ok)
            failures << what;
        return ok;
    };
    get_settings_manager()->set_setup_complete(true);
    reset_scheduler_for_testing();
    {
        MainWindow window;
        window.show();
        if (!check(QTest::qWaitForWindowActive(&window), u"the main window did not become active"_s))
            return failures;
        bool ran = false;
        test::onNextModal<CSVImportWizard>(
            [&](CSVImportWizard* w) {
                ran = true;
                test::onNextModal<QFileDialog>([path](QFileDialog* d) { test::chooseInFileDialog(d, path); }, 20000, w);
                child<QPushButton>(*w, u"browseButton"_s)->click();
                auto* step = w->findChild<FileSelectionStep*>();
                if (!check(QTest::qWaitFor([&] { return step->is_valid() && !step->is_loading(); }, 20000),
                           u"the chosen file was not read"_s) ||
                    !steps(w, check))
                    return w->reject();
                next(*w)->click();
                if (!check(waitForResult(*w), u"the import did not end"_s))
                    return w->reject();
                next(*w)->click();
            },
            20000, &window);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        check(QTest::qWaitFor([&] { return ran && !QApplication::activeModalWidget(); }, 60000),
              u"the wizard did not open from Ctrl+I, or did not close"_s);
    }
    reset_scheduler_for_testing();
    return failures;
}

// Rows "email,name" enough to keep a reading thread busy for a while.
QByteArray manyRecords(int count) {
    QByteArray bytes = "email,name\n";
    for (int i = 0; i < count; ++i)
        bytes += "member" + QByteArray::number(i) + "@example.org,Member\n";
    return bytes;
}

} // namespace

class TestCsvImportWizard : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;
    std::unique_ptr<Session> m_session;
    QTemporaryDir m_dir;

    QString write(const QString& name, const QByteArray& data) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(data);
        return path;
    }

private slots:
    void init() {
        m_db = std::make_unique<test::TempDatabase>();
        m_session = m_db->session();
    }
    void cleanup() {
        m_session.reset();
        m_db.reset();
    }

    void importsAMailChimpStyleFile() {
        CSVImportWizard w(*m_session, nullptr, fixture("quoted_multiline.csv"));
        QSignalSpy completed(&w, &CSVImportWizard::import_completed);
        QVERIFY(!next(w)->isEnabled());
        QVERIFY(loadInitial(w));
        QCOMPARE(child<QLabel>(w, u"infoLabel"_s)->text(),
                 u"File: quoted_multiline.csv\nSize: 0.1 KB\nRecords: 2\nColumns: 3"_s);
        QCOMPARE(child<QTableWidget>(w, u"previewTable"_s)->item(0, 1)->text(), u"Eve \"Evie\" Stone"_s);
        QVERIFY(next(w)->isEnabled());
        next(w)->click();
        QCOMPARE(w.current_page(), 1);
        QCOMPARE(next(w)->text(), u"Import"_s);
        QCOMPARE(mapping(w, 0)->currentText(), u"Email Address"_s);
        QCOMPARE(mapping(w, 1)->currentText(), u"Full Name"_s);
        QCOMPARE(mapping(w, 2)->currentText(), u"(skip)"_s);
        next(w)->click();
        QVERIFY(waitForResult(w));
        QCOMPARE(child<QLabel>(w, u"titleLabel"_s)->text(), u"Import Complete"_s);
        QCOMPARE(child<QLabel>(w, u"countLabel"_s)->text(), u"2 / 2"_s);
        QVERIFY(child<QLabel>(w, u"summaryLabel"_s)
                    ->text()
                    .contains(u"<b>Successfully imported:</b> <span style=\"color: #27ae60;\">2</span>"_s));
        QVERIFY(completed.isEmpty()); // only Close announces it
        next(w)->click();
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toInt(), 2);
        SubscriberRepository repo(*m_session);
        QCOMPARE(repo.find_by_email(u"eve@example.org"_s)->name().value_or(QString()), u"Eve \"Evie\" Stone"_s);
    }

    void pageOneRules() {
        CSVImportWizard w(*m_session, nullptr, fixture("header_only.csv"));
        QVERIFY(loadInitial(w));
        QVERIFY(child<QLabel>(w, u"infoLabel"_s)->text().contains(u"Records: 0"_s));
        QVERIFY(!next(w)->isEnabled());

        // A file that cannot be read leaves the one loaded before in place.
        CSVImportWizard other(*m_session, nullptr, fixture("semicolon.csv"));
        QVERIFY(loadInitial(other));
        QVERIFY(next(other)->isEnabled());
        QVERIFY(loadFile(other, fixture("binary.csv")));
        QVERIFY(next(other)->isEnabled());
        QCOMPARE(child<QLineEdit>(other, u"pathEdit"_s)->text(), fixture("binary.csv"));
        QVERIFY(other.findChild<FileSelectionStep*>()->get_data().path.endsWith(u"semicolon.csv"_s));
        bool found = false;
        for (auto* l : other.findChildren<QLabel*>(u"statusLabel"_s))
            found = found || l->text().startsWith(u"Error loading file: The file holds binary data"_s);
        QVERIFY(found);

        // UTF-8 with one line from another encoding is refused by line, never loaded as mojibake.
        const QString mixed = write(u"mixed.csv"_s, "email,name\nzoe@example.org,Zo\xC3\xAB\nren@example.org,Ren\xE9"
                                                    "e\n");
        QVERIFY(loadFile(other, mixed));
        QVERIFY(other.findChild<FileSelectionStep*>()->get_data().path.endsWith(u"semicolon.csv"_s));
        found = false;
        for (auto* l : other.findChildren<QLabel*>(u"statusLabel"_s))
            found = found || l->text().startsWith(u"Error loading file: Line 3 is not valid UTF-8"_s);
        QVERIFY(found);

        // A title line above the real heading: the rows are wider than it, and the page says so before any mapping.
        const QString titled = write(u"titled.csv"_s, "Members 2024\nann@example.org,Ann,yes\nbo@example.org,Bo,no\n");
        QVERIFY(loadFile(other, titled));
        QString status;
        for (auto* l : other.findChildren<QLabel*>(u"statusLabel"_s))
            if (l->isVisibleTo(&other) || status.isEmpty())
                status += l->text();
        QVERIFY2(status.contains(u"Warning: 2 record(s) have more cells than the header (up to 3 against 1)"_s),
                 qPrintable(status));
    }

    // The file is read on a thread of its own, so the window answers while it is; a file that runs on without a
    // line end is refused with its reason, and the one chosen before stays.
    void filesAreReadWhileTheWindowAnswers_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("status");
        QTest::newRow("many records") << manyRecords(200000) << u"File loaded successfully"_s;
        QTest::newRow("one endless line")
            << QByteArray("email,name,") + QByteArray(45 << 20, 'x')
            << u"Error loading file: The first line is longer than 1 MB: this is not a CSV list of subscribers "
               u"(one record per line)"_s;
    }
    void filesAreReadWhileTheWindowAnswers() {
        QFETCH(QByteArray, data);
        QFETCH(QString, status);
        const QString path = write(u"big.csv"_s, data);
        CSVImportWizard w(*m_session, nullptr, fixture("semicolon.csv"));
        QVERIFY(loadInitial(w));
        auto* step = w.findChild<FileSelectionStep*>();
        step->_load_file(path);
        // Still reading once the call has returned: the file is read beside the window, not in its way.
        QVERIFY(step->is_loading());
        QVERIFY(QTest::qWaitFor([&] { return !step->is_loading(); }, 60000));
        QCOMPARE(step->findChild<QLabel*>(u"statusLabel"_s)->text(), status);
        const bool taken = !status.startsWith(u"Error"_s);
        QCOMPARE(step->get_data().path, taken ? path : fixture("semicolon.csv"));
        if (taken)
            QCOMPARE(step->get_data().record_count, 200000);
    }

    // Of two files chosen one after the other, the second is taken, whichever is read first.
    void theFileChosenLastIsTaken_data() {
        QTest::addColumn<bool>("largeFirst");
        QTest::newRow("large, then small") << true;
        QTest::newRow("small, then large") << false;
    }
    void theFileChosenLastIsTaken() {
        QFETCH(bool, largeFirst);
        const QString large = write(u"large.csv"_s, manyRecords(200000));
        const QString small = write(u"small.csv"_s, "email,name\na@example.org,A\n");
        CSVImportWizard w(*m_session);
        auto* step = w.findChild<FileSelectionStep*>();
        QSignalSpy finished(step, &FileSelectionStep::loading_finished);
        step->_load_file(largeFirst ? large : small);
        step->_load_file(largeFirst ? small : large);
        QVERIFY(finished.wait(20000));
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(step->get_data().path, largeFirst ? small : large);
        QCOMPARE(step->get_data().record_count, largeFirst ? 1 : 200000);
    }

    void manualMappingAndBackKeepsChoices() {
        // Neither heading speaks of mail; the cells do, and find the address column by themselves.
        const QString path = write(u"plain.csv"_s, "Address,Who\nx@example.org,X\n");
        CSVImportWizard w(*m_session, nullptr, path);
        QVERIFY(loadInitial(w));
        bool warned = false;
        for (auto* l : w.findChildren<QLabel*>(u"statusLabel"_s))
            warned = warned || l->text().startsWith(u"Warning: No obvious email column found."_s);
        QVERIFY(!warned);
        next(w)->click();
        QCOMPARE(mapping(w, 0)->currentText(), u"Email Address"_s);
        mapping(w, 0)->setCurrentIndex(mapping(w, 0)->findText(u"(skip)"_s));
        QVERIFY(!next(w)->isEnabled());
        mapping(w, 0)->setCurrentIndex(mapping(w, 0)->findText(u"Email Address"_s));
        QVERIFY(next(w)->isEnabled());
        child<QPushButton>(w, u"backButton"_s)->click();
        next(w)->click();
        QCOMPARE(mapping(w, 0)->currentText(), u"Email Address"_s);
        child<QPushButton>(w, u"resetButton"_s)->click();
        QVERIFY(!next(w)->isEnabled());
        child<QPushButton>(w, u"mailchimpButton"_s)->click();
        QCOMPARE(mapping(w, 0)->currentText(), u"Email Address"_s);
    }

    void summaryShowsTwentyErrors() {
        QByteArray csv = "email,name\n";
        for (int i = 0; i < 25; ++i)
            csv += "bad" + QByteArray::number(i) + ",x\n";
        csv += "good@example.org,G\ngood@example.org,again\n,empty\n";
        CSVImportWizard w(*m_session, nullptr, write(u"bad.csv"_s, csv));
        QVERIFY(loadInitial(w));
        next(w)->click();
        next(w)->click();
        QVERIFY(waitForResult(w));
        auto* table = child<QTableWidget>(w, u"errorTable"_s);
        QCOMPARE(table->rowCount(), 20);
        QCOMPARE(table->item(0, 0)->text(), u"2"_s);
        QCOMPARE(table->item(0, 2)->text(), u"Invalid email format: bad0"_s);
        const QString summary = child<QLabel>(w, u"summaryLabel"_s)->text();
        QVERIFY(summary.contains(u"(showing first 20 of 25 errors)"_s));
        QVERIFY(summary.contains(u"<b>Skipped (duplicates):</b> 1"_s));
        QVERIFY(summary.contains(u"<b>Skipped (other):</b> 1"_s));
        QCOMPARE(child<QLabel>(w, u"countLabel"_s)->text(), u"28 / 28"_s);
    }

    // Each refused row's number, address and message can be read whole: the columns take their texts' widths and
    // the table scrolls sideways where they are wider than the page.
    void resultsShowWholeAddressesAndMessages() {
        QByteArray csv = "email,name\n";
        for (int i = 0; i < 3; ++i)
            csv += "member" + QByteArray::number(i) + ".of.the.community.garden.without.an.at.sign.example.org,x\n";
        CSVImportWizard w(*m_session, nullptr, write(u"refused.csv"_s, csv));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(loadInitial(w));
        next(w)->click();
        next(w)->click();
        QVERIFY(waitForResult(w));
        test::settle_layouts(); // the shown table's layout climbs one parent per pass of the event loop
        auto* table = child<QTableWidget>(w, u"errorTable"_s);
        QCOMPARE(table->rowCount(), 3);
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column) {
                const QModelIndex index = table->model()->index(row, column);
                QVERIFY2(table->columnWidth(column) >= table->sizeHintForIndex(index).width(),
                         qPrintable(u"\"%1\": %2 px of %3"_s.arg(index.data().toString())
                                        .arg(table->columnWidth(column))
                                        .arg(table->sizeHintForIndex(index).width())));
            }
        QVERIFY(table->horizontalHeader()->length() > table->viewport()->width());
        QVERIFY(table->horizontalScrollBar()->maximum() > 0);
    }

    // The result page opens at its heading, in every look, with refused rows listed under it; the import being
    // over, Close is offered and Cancel is not.
    void resultPageOpensAtItsHeading_data() { test::add_theme_rows(); }
    void resultPageOpensAtItsHeading() {
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        QByteArray csv = "email,consent,consent_date\n";
        for (int i = 0; i < 14; ++i)
            csv += "member" + QByteArray::number(i) +
                   "@community-garden-example.org,agreed at the spring fair stand,the second Saturday\n";
        csv += "not-an-address,yes,2024-01-01\n";
        CSVImportWizard w(*m_session, nullptr, write(u"results.csv"_s, csv));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(loadInitial(w));
        next(w)->click();
        next(w)->click();
        QVERIFY(waitForResult(w));
        test::settle_layouts();
        auto* title = child<QLabel>(w, u"titleLabel"_s);
        QScrollArea* body = nullptr;
        for (QWidget* p = title->parentWidget(); p && !body; p = p->parentWidget())
            body = qobject_cast<QScrollArea*>(p);
        QVERIFY(body);
        const QRect shown(title->mapTo(body->viewport(), QPoint(0, 0)), title->size());
        QVERIFY2(body->viewport()->rect().contains(shown),
                 qPrintable(u"\"Import Complete\" at %1,%2 in a %3 px high view"_s.arg(shown.top())
                                .arg(shown.bottom())
                                .arg(body->viewport()->height())));
        QVERIFY(!child<QPushButton>(w, u"cancelButton"_s)->isVisible());
        QCOMPARE(next(w)->text(), u"Close"_s);
        QVERIFY(next(w)->isVisible() && next(w)->isEnabled());
        test::save_screenshot(&w, u"import_result"_s + theme.suffix());
    }

    // The preview's rows can all be seen, at the size the wizard first opens at and at the smallest it allows:
    // a window held below what its loaded page needs cuts the table off at the bottom, bar and all.
    void previewShowsItsRows_data() { test::add_theme_rows(); }
    void previewShowsItsRows() {
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        QByteArray csv = "Email Address,First Name,Last Name,Tags,Notes\n";
        for (int i = 0; i < 8; ++i)
            csv += "member" + QByteArray::number(i) +
                   "@community-garden-example.org,Alexandra,Montgomery-Wellington,volunteer,Met at the fair\n";
        CSVImportWizard w(*m_session, nullptr, write(u"members.csv"_s, csv));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(loadInitial(w));
        auto* table = child<QTableWidget>(w, u"previewTable"_s);
        QCOMPARE(table->rowCount(), 5);
        test::settle_layouts(); // the new layout climbs one parent per pass of the event loop
        for (const QSize size :
             {QSize(CSVImportWizard::GEOMETRY_DEFAULT_WIDTH, CSVImportWizard::GEOMETRY_DEFAULT_HEIGHT),
              w.minimumSize()}) {
            w.resize(size);
            test::settle_layouts();
            // Where a large font makes the page taller than the screen, the page scrolls to the table.
            for (QWidget* p = table->parentWidget(); p; p = p->parentWidget())
                if (auto* page = qobject_cast<QScrollArea*>(p)) {
                    page->ensureWidgetVisible(table, 0, 0);
                    test::settle_layouts();
                    break;
                }
            // visibleRegion is what the ancestors leave of the viewport, not the viewport's own size.
            const QRect seen = table->viewport()->visibleRegion().boundingRect();
            for (int row = 0; row < table->rowCount(); ++row)
                QVERIFY2(seen.contains(table->visualRect(table->model()->index(row, 0))),
                         qPrintable(u"row %1 at %2x%3"_s.arg(row).arg(w.width()).arg(w.height())));
            QVERIFY(test::fits_default_screen(&w));
        }
    }

    // An import that stored nothing says why and shows no finished bar: another program holding the database file,
    // or a file that changed after it was checked (cut short, or its columns moved: mapped by position, the values
    // would land in the wrong fields).
    void failedImportStoresNothingAndSaysWhy_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("another program writing")
            << "locked"
            << u"Database error: Another program is using the database file. Please try again in a moment."_s;
        QTest::newRow("file cut short since the check")
            << "cut" << u"Error loading file: A quoted field that begins on line 302 is never closed"_s;
        QTest::newRow("columns moved since the check")
            << "columns"
            << u"Error loading file: The file has changed since it was checked: column 1 is now \"name\" instead of "
               "\"email\". Close and import the file again."_s;
    }
    void failedImportStoresNothingAndSaysWhy() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QByteArray csv = "email,name\n";
        QByteArray swapped = "name,email\n";
        for (int i = 0; i < 300; ++i) {
            const QByteArray n = QByteArray::number(i);
            csv += "p" + n + "@example.org,P" + n + "\n";
            swapped += "P" + n + ",p" + n + "@example.org\n";
        }
        CSVImportWizard w(*m_session, nullptr, write(u"changing.csv"_s, csv));
        QVERIFY(loadInitial(w));
        next(w)->click();
        QCOMPARE(mapping(w, 0)->currentText(), u"Email Address"_s);
        std::unique_ptr<Session> other;
        if (fault == u"locked"_s) {
            m_db->engine()->setBusyTimeoutMs(100);
            other = m_db->session();
            other->begin(); // holds the write lock, as another program's open write transaction does
        } else {
            write(u"changing.csv"_s, fault == u"cut"_s ? csv + "q@example.org,\"never closed\n" : swapped);
        }
        next(w)->click();
        QVERIFY(waitForResult(w));
        QCOMPARE(child<QLabel>(w, u"titleLabel"_s)->text(), u"Import Failed"_s);
        QCOMPARE(child<QLabel>(w, u"textLabel"_s)->text(), u"An error occurred: "_s + message);
        QCOMPARE(child<QProgressBar>(w, u"progressBar"_s)->value(), 0);
        QCOMPARE(child<QLabel>(w, u"countLabel"_s)->text(), u"No subscribers were imported"_s);
        if (other)
            other->rollback();
        QCOMPARE(SubscriberRepository(*m_session).count(), 0);
    }

    // A close asked for while the import runs waits for it, and the main window still hears of it.
    void closingWaitsForTheImport() {
        QByteArray csv = "email,name\n";
        for (int i = 0; i < 2000; ++i)
            csv += "p" + QByteArray::number(i) + "@example.org,P\n";
        CSVImportWizard w(*m_session, nullptr, write(u"many.csv"_s, csv));
        w.show();
        QSignalSpy completed(&w, &CSVImportWizard::import_completed);
        QVERIFY(loadInitial(w));
        next(w)->click();
        next(w)->click();
        QCOMPARE(w.current_page(), 2);
        w.reject();
        QVERIFY(w.isVisible());
        QVERIFY(QTest::qWaitFor([&] { return !w.isVisible(); }, 30000));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toInt(), 2000);
        QCOMPARE(SubscriberRepository(*m_session).count(), 2000);
    }

    // Files the export dialog writes come back with every column mapped by itself.
    void exportedFilesReimport_data() {
        QTest::addColumn<QChar>("delimiter");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("comma") << QChar(u',') << u"utf-8"_s;
        QTest::newRow("semicolon with BOM") << QChar(u';') << u"utf-8-sig"_s;
        QTest::newRow("tab") << QChar(u'\t') << u"utf-8"_s;
    }
    void exportedFilesReimport() {
        QFETCH(QChar, delimiter);
        QFETCH(QString, encoding);
        {
            SubscriberRepository repo(*m_session);
            Subscriber a(u"ann@example.org"_s, u"Ann"_s);
            a.set_tags({u"donor"_s, u"board"_s});
            a.give_consent();
            repo.create(a);
            Subscriber b(u"bob@example.org"_s);
            repo.create(b);
            m_session->commit();
        }
        const QString path = m_dir.filePath(u"roundtrip.csv"_s);
        ExportWorker worker(path,
                            {ExportField::EMAIL, ExportField::NAME, ExportField::TAGS, ExportField::CONSENT_STATUS},
                            ExportFilter::ALL, delimiter, encoding, true);
        worker.start();
        QVERIFY(worker.wait(20000));
        m_session->exec("DELETE FROM subscribers");
        m_session->commit();

        CSVImportWizard w(*m_session, nullptr, path);
        QVERIFY(loadInitial(w));
        next(w)->click();
        QCOMPARE(mapping(w, 3)->currentText(), u"Consent"_s);
        child<QCheckBox>(w, u"assumeConsentCheck"_s)->setChecked(true);
        next(w)->click();
        QVERIFY(waitForResult(w));
        SubscriberRepository repo(*m_session);
        const auto ann = repo.find_by_email(u"ann@example.org"_s);
        QVERIFY(ann);
        QCOMPARE(ann->tags().value_or(QString()), u"donor,board"_s);
        QVERIFY(ann->has_consent());
        QVERIFY(!repo.find_by_email(u"bob@example.org"_s)->consent_given()); // "no" beats the box
    }

    // A backup made with the export's defaults, imported with the import's defaults into a fresh database,
    // gives every subscriber the consent and consent date it had: those who unsubscribed by e-mail stay out.
    void backupWithDefaultsRestoresConsent() {
        struct StoredConsent {
            QString email;
            bool given;
            OptDateTime date;
        };
        const DateTime optIn = DateTime::fromParts(2024, 3, 4, 5, 6, 7);
        const std::vector<StoredConsent> before{
            {u"ann@example.org"_s, true, optIn},   // consenting
            {u"cara@example.org"_s, false, optIn}, // unsubscribed by e-mail: the flag goes, the date stays
            {u"dan@example.org"_s, false, std::nullopt},
            {u"eve@example.org"_s, true, std::nullopt}, // flag without date: no valid consent
        };
        // Consent as the list and the counts show it comes back: Eve's flag without a date is no consent, written
        // "no" (a "yes" without a date would be dated at the import and make her a recipient).
        {
            SubscriberRepository repo(*m_session);
            for (const StoredConsent& h : before) {
                Subscriber sub(h.email, u"Name of "_s + h.email);
                sub.set_consent_given(h.given);
                sub.set_consent_date(h.date);
                repo.create(sub);
            }
            m_session->commit();
        }
        const QString path = m_dir.filePath(u"backup.csv"_s);
        {
            CSVExportDialog dialog(*m_session);
            child<QLineEdit>(dialog, u"pathEdit"_s)->setText(path);
            QSignalSpy done(&dialog, &CSVExportDialog::export_completed);
            child<QPushButton>(dialog, u"exportButton"_s)->click();
            QVERIFY(QTest::qWaitFor([&] { return !done.isEmpty(); }, 20000));
        }

        test::TempDatabase fresh;
        auto session = fresh.session();
        CSVImportWizard w(*session, nullptr, path);
        QVERIFY(loadInitial(w));
        next(w)->click();
        QVERIFY(child<QCheckBox>(w, u"assumeConsentCheck"_s)->isChecked());
        next(w)->click();
        QVERIFY(waitForResult(w));
        QVERIFY2(child<QLabel>(w, u"summaryLabel"_s)->text().contains(u"imported:</b> <span style=\"color: #27ae60;\">4"_s),
                 qPrintable(child<QLabel>(w, u"summaryLabel"_s)->text()));
        SubscriberRepository repo(*session);
        for (const StoredConsent& h : before) {
            const auto sub = repo.find_by_email(h.email);
            QVERIFY2(sub, qPrintable(h.email));
            QCOMPARE(sub->consent_given(), h.given && h.date.has_value());
            QCOMPARE(sub->consent_date(), h.date);
        }
        QCOMPARE(repo.count_consented(), 1);
    }

    // With no consent column the box decides every row, and the page says so before Import; with one, the box
    // decides only the empty cells. Values read as neither yes nor no are counted and named in the summary.
    void consentChoiceIsSaidBeforeImport_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("assume");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no consent column, box checked")
            << QByteArray("email,name\r\na@example.org,Ann\r\n") << true
            << u"No column is mapped to Consent: every imported subscriber will be marked as consenting."_s;
        QTest::newRow("no consent column, box cleared")
            << QByteArray("email,name\r\na@example.org,Ann\r\n") << false
            << u"No column is mapped to Consent: no imported subscriber will be marked as consenting."_s;
        QTest::newRow("consent column")
            << QByteArray("email,consent\r\na@example.org,yes\r\n") << true
            << u"The \u201cconsent\u201d column decides consent: only rows whose value is set to consent below will be "
               "marked as consenting; an empty cell is no consent unless you set it."_s;
    }
    void consentChoiceIsSaidBeforeImport() {
        QFETCH(QByteArray, file);
        QFETCH(bool, assume);
        QFETCH(QString, notice);
        CSVImportWizard w(*m_session, nullptr, write(u"c.csv"_s, file));
        QVERIFY(loadInitial(w));
        next(w)->click();
        child<QCheckBox>(w, u"assumeConsentCheck"_s)->setChecked(assume);
        auto* label = child<QLabel>(w, u"consentNotice"_s);
        QCOMPARE(label->text(), notice);
        QCOMPARE(child<QCheckBox>(w, u"assumeConsentCheck"_s)->text(),
                 u"Assume consent for rows whose consent cell is empty (or with no consent column)"_s);
    }

    // A newsletter service's export with a status column, imported with the box ticked and the mapping the wizard
    // offers, or the one it offered before set by hand (status skipped, both times as consent): only the subscribed
    // get consent, dated by the file, and the summary says who was stored without it and why, and which tags cell
    // pieces could not be tags.
    void serviceExportWithAStatusColumn_data() {
        QTest::addColumn<bool>("byHand");
        QTest::newRow("as offered") << false;
        QTest::newRow("status skipped by hand") << true;
    }
    void serviceExportWithAStatusColumn() {
        QFETCH(bool, byHand);
        CSVImportWizard w(
            *m_session, nullptr,
            write(u"members.csv"_s,
                  "Email Address,First Name,Last Name,Status,OPTIN_TIME,CONFIRM_TIME,TAGS\r\n"
                  "ann@example.org,Ann,Lee,subscribed,2023-01-02 03:04:05,2023-01-03 04:05:06,Chor\r\n"
                  "bob@example.org,Bob,Roe,unsubscribed,2023-01-02 03:04:05,2023-01-03 04:05:06,Chor\r\n"
                  "cy@example.org,Cy,Fox,cleaned,2023-01-02 03:04:05,,\r\n"
                  "di@example.org,Di,Ray,pending,2023-01-02 03:04:05,,\r\n"
                  "eve@example.org,Eve,Kim,subscribed,2023-01-02 03:04:05,,"
                  "\"\"\"Newsletter DE\"\",\"\"Vorstand\"\",\"\"Caf\xc3\xa9-Treff\"\"\"\r\n"
                  "fay@example.org,Fay,Orr,unsubscribed,2023-01-02 03:04:05,,volunteer;Kinder & Familie\r\n"));
        QVERIFY(loadInitial(w));
        next(w)->click();
        QCOMPARE(mapping(w, 3)->currentText(), u"Consent"_s);
        QCOMPARE(mapping(w, 4)->currentText(), u"Consent Date"_s);
        QCOMPARE(mapping(w, 5)->currentText(), u"Consent Date"_s);
        QCOMPARE(mapping(w, 6)->currentText(), u"Tags"_s);
        if (byHand) {
            mapping(w, 3)->setCurrentIndex(mapping(w, 3)->findText(u"(skip)"_s));
            mapping(w, 4)->setCurrentIndex(mapping(w, 4)->findText(u"Consent"_s));
            mapping(w, 5)->setCurrentIndex(mapping(w, 5)->findText(u"Consent"_s));
        }
        QVERIFY(child<QCheckBox>(w, u"assumeConsentCheck"_s)->isChecked());
        QVERIFY2(child<QLabel>(w, u"consentNotice"_s)
                     ->text()
                     .startsWith(u"The file's \u201cStatus\u201d column decides consent"_s),
                 qPrintable(child<QLabel>(w, u"consentNotice"_s)->text()));
        next(w)->click();
        QVERIFY(waitForResult(w));
        const QString summary = child<QLabel>(w, u"summaryLabel"_s)->text();
        QVERIFY2(
            summary.contains(u"<b>Stored without consent (not sent to):</b> 4<br>status \u201cunsubscribed\u201d: 2, "
                             "status \u201ccleaned\u201d: 1, status \u201cpending\u201d: 1"_s),
            qPrintable(summary));
        QVERIFY2(
            summary.contains(u"<b>Tags left out (could not be a tag):</b> 1<br>row 7 \u201cKinder &amp; Familie\u201d "
                             "(Tag name can only contain letters, numbers, hyphens, underscores, and spaces)"_s),
            qPrintable(summary));
        SubscriberRepository repo(*m_session);
        QCOMPARE(repo.count_consented(), 2);
        QCOMPARE(repo.find_by_email(u"ann@example.org"_s)->consent_date(),
                 OptDateTime(DateTime::fromParts(2023, 1, 3, 4, 5, 6)));
        QCOMPARE(repo.find_by_email(u"eve@example.org"_s)->consent_date(),
                 OptDateTime(DateTime::fromParts(2023, 1, 2, 3, 4, 5)));
        QCOMPARE(repo.find_by_email(u"eve@example.org"_s)->tags().value_or(QString()),
                 u"Newsletter DE,Vorstand,Caf\u00e9-Treff"_s);
        QCOMPARE(repo.find_by_email(u"fay@example.org"_s)->tags().value_or(QString()), u"volunteer"_s);
    }

    // Values of the consent column the program knows are read; one it does not is no consent, named in the summary,
    // and an empty cell is one more value (no consent unless the user sets it), whatever the box says.
    void unreadConsentValuesAreNamed() {
        CSVImportWizard w(*m_session, nullptr,
                          write(u"c.csv"_s, "email,consent\r\n"
                                            "a@example.org,Y\r\n"
                                            "b@example.org,oui\r\n"
                                            "c@example.org, YES \r\n"
                                            "d@example.org,<b>Ja</b>\r\n"
                                            "e@example.org,\r\n"
                                            "f@example.org,No\r\n"));
        QVERIFY(loadInitial(w));
        next(w)->click();
        next(w)->click();
        QVERIFY(waitForResult(w));
        const QString summary = child<QLabel>(w, u"summaryLabel"_s)->text();
        QVERIFY2(summary.contains(u"<b>Consent not read as yes or no (stored as no consent):</b> 1<br>"
                                  "row 5 \u201c&lt;b&gt;Ja&lt;/b&gt;\u201d"_s),
                 qPrintable(summary));
        QVERIFY2(summary.contains(u"<b>Given consent by assumption:</b> 0"_s), qPrintable(summary));
        QVERIFY2(summary.contains(u"(empty) 1: no consent"_s), qPrintable(summary));
        SubscriberRepository repo(*m_session);
        for (const char* e : {"d", "e", "f"})
            QVERIFY2(!repo.find_by_email(QString::fromLatin1(e) + u"@example.org"_s)->consent_given(), e);
        for (const char* e : {"a", "b", "c"})
            QVERIFY2(repo.find_by_email(QString::fromLatin1(e) + u"@example.org"_s)->has_consent(), e);
    }

    // The mapping page puts the values of the column that decides consent before the user, each with its rows; an
    // unmapped yes/no column is one of them, and the import and its summary follow what the user set.
    void consentValuesAreSetOnTheMappingPage() {
        CSVImportWizard w(*m_session, nullptr, fixture("seen/gdpr_consent.csv"));
        QVERIFY(loadInitial(w));
        next(w)->click();
        QCOMPARE(mapping(w, 2)->currentText(), u"(skip)"_s);
        auto* group = child<QGroupBox>(w, u"consentValues"_s);
        QVERIFY(group);
        QVERIFY2(child<QLabel>(w, u"consentNotice"_s)->text().contains(u"except those \u201cGDPR consent\u201d marks as out"_s),
                 qPrintable(child<QLabel>(w, u"consentNotice"_s)->text()));
        const QList<QComboBox*> combos =
            group->findChildren<QComboBox*>(QRegularExpression(u"^consentValue_"_s));
        QCOMPARE(combos.size(), 3); // yes, no, (empty)
        QCOMPARE(combos[0]->accessibleName(), u"GDPR consent: yes"_s);
        QCOMPARE(combos[2]->accessibleName(), u"GDPR consent: (empty)"_s);
        QCOMPARE(combos[2]->currentText(), u"no consent"_s);
        const QList<QLabel*> labels = group->findChildren<QLabel*>();
        QCOMPARE(std::count_if(labels.begin(), labels.end(),
                               [](QLabel* l) { return l->text() == u"Not recognised: choose what it means"_s; }),
                 1); // the empty cell: nothing says what it means
        combos[2]->setCurrentIndex(combos[2]->findText(u"no change"_s)); // Cy's empty cell: the box decides
        next(w)->click();
        QVERIFY(waitForResult(w));
        const QString summary = child<QLabel>(w, u"summaryLabel"_s)->text();
        QVERIFY2(summary.contains(u"<b>Given consent by assumption:</b> 3"_s), qPrintable(summary));
        QVERIFY2(summary.contains(u"<b>Read from \u201cGDPR consent\u201d:</b> yes 2: no change, no 1: no consent, "
                                  "(empty) 1: no change"_s),
                 qPrintable(summary));
        SubscriberRepository repo(*m_session);
        QVERIFY(!repo.find_by_email(u"c2@example.org"_s)->consent_given());
        QVERIFY(repo.find_by_email(u"c3@example.org"_s)->has_consent());
        QCOMPARE(repo.count_consented(), 3);
    }

    // Dates no value proves the order of are asked for before Import; a value over 12 decides it by itself.
    void dateOrderIsAskedWhereNoValueProvesIt() {
        CSVImportWizard w(*m_session, nullptr,
                          write(u"d.csv"_s, "email,consent,consent_date\r\n"
                                            "a@example.org,yes,04/05/2021\r\n"
                                            "b@example.org,yes,01/02/2021\r\n"));
        QVERIFY(loadInitial(w));
        next(w)->click();
        QCOMPARE(mapping(w, 2)->currentText(), u"Consent Date"_s);
        auto* order = child<QComboBox>(w, u"dateOrderCombo"_s);
        QVERIFY(order);
        QVERIFY(!next(w)->isEnabled());
        order->setCurrentIndex(order->findData(int(DateOrder::MONTH_FIRST)));
        QVERIFY(next(w)->isEnabled());
        next(w)->click();
        QVERIFY(waitForResult(w));
        QCOMPARE(SubscriberRepository(*m_session).find_by_email(u"a@example.org"_s)->consent_date(),
                 OptDateTime(DateTime::fromParts(2021, 4, 5)));
    }

    // An import under another program's lock says so within a second and lets the user try again from the page,
    // file and mapping kept.
    void lockedImportCanBeTriedAgain() {
        CSVImportWizard w(*m_session, nullptr, write(u"l.csv"_s, "email,name\r\na@example.org,Ann\r\n"));
        QVERIFY(loadInitial(w));
        next(w)->click();
        mapping(w, 1)->setCurrentIndex(mapping(w, 1)->findText(u"(skip)"_s));
        auto other = m_db->session();
        other->begin();
        QElapsedTimer told;
        told.start();
        next(w)->click();
        QVERIFY(waitForResult(w));
        QVERIFY2(told.elapsed() < 1000, qPrintable(QString::number(told.elapsed())));
        QCOMPARE(child<QLabel>(w, u"titleLabel"_s)->text(), u"Import Failed"_s);
        QCOMPARE(next(w)->text(), u"Try Again"_s);
        auto* back = child<QPushButton>(w, u"backButton"_s);
        QVERIFY(back->isEnabled());
        back->click();
        QCOMPARE(w.current_page(), 1);
        QCOMPARE(mapping(w, 1)->currentText(), u"(skip)"_s);
        next(w)->click();
        QVERIFY(waitForResult(w));
        QCOMPARE(next(w)->text(), u"Try Again"_s);
        other->rollback();
        next(w)->click();
        QVERIFY(waitForResult(w));
        QCOMPARE(child<QLabel>(w, u"titleLabel"_s)->text(), u"Import Complete"_s);
        QCOMPARE(next(w)->text(), u"Close"_s);
        QVERIFY(!SubscriberRepository(*m_session).find_by_email(u"a@example.org"_s)->name());
    }

    // The first stop takes a typed path (Return reads it), and a file read does not change the wizard's size or
    // take the focus from where the user was.
    void typedPathIsReadAndTheWizardKeepsItsSizeAndFocus() {
        CSVImportWizard w(*m_session);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* path = child<QLineEdit>(w, u"pathEdit"_s);
        QVERIFY(!path->isReadOnly());
        path->setFocus();
        // The wizard follows what its page asks for (under a window manager it grew by the file's facts and lost
        // the focus): a read file must not ask for more.
        const QSize before = w.size(), asked = w.sizeHint();
        QTest::keyClicks(path, fixture("seen/webmail_contacts.csv"));
        QTest::keyClick(path, Qt::Key_Return);
        auto* step = w.findChild<FileSelectionStep*>();
        QVERIFY(QTest::qWaitFor([&] { return step->is_valid() && !step->is_loading(); }, 20000));
        QCoreApplication::processEvents();
        QCOMPARE(w.size(), before);
        QCOMPARE(w.sizeHint(), asked);
        QCOMPARE(QApplication::focusWidget(), path);
        QCOMPARE(w.current_page(), 0);
        QVERIFY(next(w)->isEnabled());
    }

    // The result page names each row it left out and each column it took an address from, and says what no name
    // column means.
    void resultNamesWhatItLeftOut() {
        CSVImportWizard w(*m_session, nullptr, fixture("seen/phone_contacts.csv"));
        QVERIFY(loadInitial(w));
        next(w)->click();
        next(w)->click();
        QVERIFY(waitForResult(w));
        const QString summary = child<QLabel>(w, u"summaryLabel"_s)->text();
        QVERIFY2(summary.contains(u"<b>Skipped, no address in the row:</b> 1<br>row 5"_s), qPrintable(summary));
        QVERIFY2(summary.contains(u"<b>Address taken from another address column (the mapped one was empty):</b> "
                                  "1<br>row 3 from \u201cWork email\u201d"_s),
                 qPrintable(summary));
        QVERIFY(!summary.contains(u"No column was mapped to a name"_s));

        CSVImportWizard nameless(*m_session, nullptr, write(u"nameless.csv"_s, "email,Phone\nx@example.org,1\n"));
        QVERIFY(loadInitial(nameless));
        next(nameless)->click();
        next(nameless)->click();
        QVERIFY(waitForResult(nameless));
        QVERIFY(child<QLabel>(nameless, u"summaryLabel"_s)->text().contains(u"No column was mapped to a name"_s));
    }

    // From the main window: Ctrl+I, Browse, the file chooser. A short Shift_JIS file the detector reads as
    // Windows-1252 is garbled in the preview; the user chooses its encoding, the file is read again, and the names
    // and answers are stored as written. The mapping page names each box by what it decides.
    void theUserChoosesTheEncodingAndHearsTheMapping() {
        // "email,名前\na@example.jp,山田\nb@example.jp,佐藤" in Shift_JIS: too little for the detector to tell.
        const QString path = write(u"kaiin.csv"_s, QByteArray("email,\x96\xbc\x91\x4f\n"
                                                              "a@example.jp,\x8e\x52\x93\x63\n"
                                                              "b@example.jp,\x8d\xb2\x93\xa1\n"));
        const QStringList failures = importFromMainWindow(path, [&](CSVImportWizard* w, const Check& check) {
            auto* step = w->findChild<FileSelectionStep*>();
            auto* box = child<QComboBox>(*w, u"encodingBox"_s);
            auto* preview = child<QTableWidget>(*w, u"previewTable"_s);
            check(box->currentText() == u"windows-1252 (guessed)"_s, u"guessed: "_s + box->currentText());
            auto* status = w->findChild<FileSelectionStep*>()->findChild<QLabel*>(u"statusLabel"_s);
            check(status->text().contains(u"Warning: the file's bytes do not say which encoding it is (read as "
                                          "windows-1252)"_s),
                  u"the status: "_s + status->text());
            check(preview->item(0, 1)->text() != u"\u5c71\u7530"_s, u"the preview was not garbled"_s);
            box->setFocus();
            QTest::keyClicks(box, u"shift"_s);
            check(QTest::qWaitFor(
                      [&] {
                          return !step->is_loading() && preview->item(0, 1) &&
                                 preview->item(0, 1)->text() == u"\u5c71\u7530"_s;
                      },
                      20000),
                  u"the file was not read again in Shift_JIS"_s);
            check(box->currentText() == u"shift_jis"_s, u"chosen: "_s + box->currentText());
            check(!status->text().contains(u"Warning"_s), u"still warned: "_s + status->text());
            next(*w)->click();

            // Heard by their column and value; Tab runs presets, columns, values, then the box.
            QComboBox* field = mapping(*w, 1);
            check(labelledBy(field) == QStringList{u"\u540d\u524d"_s},
                  u"field box labelled by "_s + labelledBy(field).join(u", "_s));
            field->setCurrentIndex(field->findText(u"Full Name"_s));
            auto* mailchimp = child<QPushButton>(*w, u"mailchimpButton"_s);
            QWidget* tab = mailchimp;
            QStringList chain;
            for (int k = 0; k < 4; ++k) {
                tab = tab->nextInFocusChain();
                while (!(tab->focusPolicy() & Qt::TabFocus) || !tab->isEnabled())
                    tab = tab->nextInFocusChain();
                chain << tab->objectName();
            }
            check(chain == QStringList({u"resetButton"_s, u"mapping_0"_s, u"mapping_1"_s, u"assumeConsentCheck"_s}),
                  u"Tab after the presets: "_s + chain.join(u", "_s));
            return true;
        });
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"\n"_s)));
        QStringList stored;
        for (auto q = m_session->query("SELECT email, name, consent_given FROM subscribers ORDER BY email"); q.next();)
            stored << u"%1 %2 %3"_s.arg(q.toText(0), q.toText(1)).arg(q.toInt(2));
        QCOMPARE(stored, (QStringList{u"a@example.jp \u5c71\u7530 1"_s, u"b@example.jp \u4f50\u85e4 1"_s}));
    }

    // A form's free answers mapped to Consent: every answer listed whole, found by the search, and the ones left
    // set at once without undoing what the user chose.
    void everyFreeAnswerIsListedAndSetByTheUser() {
        QByteArray bytes = "Email,Your answer\n";
        for (int i = 0; i < 700; ++i)
            bytes += "p" + QByteArray::number(i) + "@example.org,\"" +
                     (i % 7 == 0 ? "No thank you, please do not write to me (" + QByteArray::number(i) + ")"
                                 : "Yes please, I would like to hear about events and volunteering (" +
                                       QByteArray::number(i) + ")") +
                     "\"\n";
        const QString path = write(u"answers.csv"_s, bytes);
        const QStringList failures = importFromMainWindow(path, [&](CSVImportWizard* w, const Check& check) {
            next(*w)->click();
            QComboBox* field = mapping(*w, 1);
            const QSize before = w->size();
            field->setFocus();
            QTest::keyClick(field, Qt::Key_C); // the keyboard's way to "Consent"
            check(field->currentText() == u"Consent"_s, u"mapped to "_s + field->currentText());
            check(QApplication::focusWidget() == field, u"the focus left the box it was in"_s);
            check(w->size() == before, u"the wizard changed its size"_s);
            auto* values = child<QGroupBox>(*w, u"consentValues"_s);
            const QList<QComboBox*> answers =
                values->findChildren<QComboBox*>(QRegularExpression(u"^consentValue_1_"_s));
            check(answers.size() == 701, u"values listed: "_s + QString::number(answers.size())); // and "(empty)"
            check(!answers.isEmpty() && labelledBy(answers.first()).value(0).startsWith(u"Your answer: "_s),
                  u"a value box is heard as "_s + labelledBy(answers.value(0)).join(u", "_s));
            const QList<QLabel*> labels = values->findChildren<QLabel*>();
            check(std::any_of(labels.begin(), labels.end(),
                              [](QLabel* l) {
                                  return l->text() == u"no thank you, please do not write to me (693)"_s ||
                                         l->text() == u"No thank you, please do not write to me (693)"_s;
                              }),
                  u"the whole answer is not shown"_s);
            // Find the refusals and keep them: then everything else at once.
            auto* search = child<QLineEdit>(*w, u"consentSearch_1"_s);
            if (!check(search, u"no search"_s))
                return false;
            QTest::keyClicks(search, u"no thank"_s);
            int shown = 0;
            for (QComboBox* c : answers)
                if (!c->isHidden()) {
                    ++shown;
                    pick(c, u"no consent"_s); // already the preset: picked, it is the user's
                }
            check(shown == 100, u"found: "_s + QString::number(shown));
            search->clear();
            auto* all = child<QComboBox>(*w, u"consentAll_1"_s);
            all->setCurrentIndex(all->findText(u"consent"_s));
            child<QPushButton>(*w, u"consentAllButton_1"_s)->click();
            check(!child<QLabel>(*w, u"consentNotice"_s)->text().contains(u"does not recognise"_s),
                  u"values still unset: "_s + child<QLabel>(*w, u"consentNotice"_s)->text());
            return true;
        });
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"\n"_s)));
        auto q = m_session->query("SELECT count(*), sum(consent_given) FROM subscribers");
        QVERIFY(q.next());
        QCOMPARE(q.toInt(0), 700);
        QCOMPARE(q.toInt(1), 600);
        auto refusals = m_session->query("SELECT count(*) FROM subscribers WHERE consent_given = 1 AND "
                                         "(CAST(substr(email, 2, instr(email, '@') - 2) AS INTEGER) % 7) = 0");
        QVERIFY(refusals.next());
        QCOMPARE(refusals.toInt(0), 0);
    }
};

QTEST_MAIN(TestCsvImportWizard)
#include "test_csv_import_wizard.moc"
