/*
 * Runs CSV exports against a temporary database and compares the written files byte for byte.
 * Before each test two subscribers are stored and committed; the dialog counts them through the
 * session, a worker thread writes the file, and the outcome comes back as a signal or a label
 * text. The commit has to come before an export, because the worker is not handed the session and
 * uncommitted rows stay private to it. Failure cases check that an earlier file at the destination
 * survives unchanged.
 */
#include "models/database_error_text.h"
#include "models/subscriber.h"
#include "repositories/subscriber_repository.h"
#include "services/segmentation/segment_repository.h"
#include "support/small_disk.h"
#include "support/temp_database.h"
#include "ui/dialogs/csv_export_dialog.h"
#include "ui/modal_helper.h"

#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// Opens without text translation, so CRLF line ends and a byte order mark are compared exactly. A
// file that cannot be opened reads as empty, which is why absence is tested with QFile::exists
// instead.
QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Stores one subscriber but does not commit; the caller must do so before an export is expected to
// see the row. withDate matters only when consent is true: passing false there leaves the flag set
// without a date.
void addSubscriber(Session& s, const QString& email, std::optional<QString> name, const QStringList& tags, bool consent,
                   bool withDate = true) {
    SubscriberRepository repo(s);
    Subscriber sub(email, std::move(name));
    sub.set_tags(tags);
    sub.set_consent_given(consent);
    // The microseconds are there on purpose: the date is expected in the file as 07:08:09, cut to
    // whole seconds.
    if (consent && withDate)
        sub.set_consent_date(DateTime::fromParts(2024, 5, 6, 7, 8, 9, 123456));
    repo.create(sub);
}

// Chooses the destination through the dialog's own save-file dialog.
void chooseDestination(QDialog& dialog, const QString& path) {
    // The click at the end opens a modal dialog and does not return until that closes, so whatever
    // operates it must be queued first. The zero timer then fires inside the dialog's own event
    // loop. The path is captured by value to be independent of the caller's string.
    QTimer::singleShot(0, [path] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(fd);
        // An existing destination asks to be replaced: say yes.
        QTimer::singleShot(0, [] {
            // Without an existing file there is no question to answer; the cast then gives null
            // and nothing is clicked.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Yes)->click();
        });
        test::chooseInFileDialog(fd, path);
    });
    QPushButton* browse = nullptr;
    for (auto* b : dialog.findChildren<QPushButton*>())
        if (b->text() == u"Browse..."_s)
            browse = b;
    QVERIFY(browse);
    browse->click();
}

// Gives null when no descendant has both this type and this name.
template <class T> T* child(QObject& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// Runs the export and waits for its end; returns the exported count or -1 after an error.
int runExport(CSVExportDialog& dialog) {
    // The spy is attached before the click so that no completion can be missed.
    QSignalSpy done(&dialog, &CSVExportDialog::export_completed);
    auto* label = child<QLabel>(dialog, "progressLabel");
    child<QPushButton>(dialog, "exportButton")->click();
    // Waits for either ending: success emits the signal, while an error shows only in the label
    // text. The wait keeps the event loop running, which the dialog needs to receive the worker's
    // result.
    const bool ended =
        QTest::qWaitFor([&] { return !done.isEmpty() || label->text().startsWith(u"Export failed"_s); }, 20000);
    // A time-out gets its own value, -2, so a hanging export is not mistaken for one that reported
    // an error.
    if (!ended)
        return -2;
    return done.isEmpty() ? -1 : done.first().first().toInt();
}

// Searches the top-level windows instead of asking for the active modal one, so a box is found
// whether or not it is modal. Hidden boxes are passed over.
QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

// Database and session are made anew for each test, while the temporary directory lasts for the
// whole run; tests therefore use different file names inside it.
class TestCsvExportDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;
    // Declared after the database so that it is also destroyed before it, matching the order in
    // cleanup.
    std::unique_ptr<Session> m_session;
    QTemporaryDir m_dir;

private slots:
    void init() {
        m_db = std::make_unique<test::TempDatabase>();
        m_session = m_db->session();
        // Ann covers the quoting rules, with quotation marks in her name and two tags. Bob covers
        // the missing values: no name, no tags and no consent date.
        addSubscriber(*m_session, u"ann@example.org"_s, u"Ann \"Nan\" Lee"_s, {u"donor"_s, u"board"_s}, true);
        addSubscriber(*m_session, u"bob@example.org"_s, std::nullopt, {}, true, false); // flag without date
        m_session->commit();
    }
    void cleanup() {
        // Closes boxes that a test left open, since shownBox in a later test could otherwise pick
        // up the wrong one.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w))
                box->close();
        // The session goes first because it works on the database that the next line removes.
        m_session.reset();
        m_db.reset();
    }

    // The defaults make a backup: consent and its date are among the columns. Bob's consent flag has no date, so he
    // is not consented (as the counts above say) and is written "no": the import would date a "yes" at its own time.
    void defaultsWriteABackupWithConsent() {
        CSVExportDialog dialog(*m_session);
        QVERIFY(child<QRadioButton>(dialog, "allRadio")->text().contains(u"(2)"_s));
        QCOMPARE(child<QRadioButton>(dialog, "consentedRadio")->text(), u"Consented subscribers only (1)"_s);
        QCOMPARE(child<QRadioButton>(dialog, "unconsentedRadio")->text(), u"Unconsented subscribers only (1)"_s);
        // Export stays disabled until a destination has been chosen.
        QVERIFY(!child<QPushButton>(dialog, "exportButton")->isEnabled());
        const QString path = m_dir.filePath(u"default.csv"_s);
        chooseDestination(dialog, path);
        QVERIFY(child<QPushButton>(dialog, "exportButton")->isEnabled());
        QCOMPARE(runExport(dialog), 2);
        // Quotation marks inside a field are doubled and the field is enclosed. The tags share one
        // column, so their comma forces quotes as well, while Bob's missing values become empty
        // fields.
        QCOMPARE(readAll(path),
                 QByteArray("email,name,tags,consent,consent_date\r\n"
                            "ann@example.org,\"Ann \"\"Nan\"\" Lee\",\"donor,board\",yes,2024-05-06 07:08:09\r\n"
                            "bob@example.org,,,no,\r\n"));
        // After a successful run the dialog can only be closed: Cancel turns into Close and the
        // export button is disabled.
        QCOMPARE(child<QPushButton>(dialog, "cancelButton")->text(), u"Close"_s);
        QVERIFY(!child<QPushButton>(dialog, "exportButton")->isEnabled());
        QCOMPARE(child<QLabel>(dialog, "progressLabel")->text(), u"Exported 2 subscribers successfully!"_s);
    }

    void rowsFollowTheChoices() {
        const QString path = m_dir.filePath(u"worker.csv"_s);
        // Runs the worker without the dialog. With a semicolon as separator "donor,board" needs no
        // quotes, the chosen encoding puts the three byte order mark bytes in front, and the final
        // false leaves out the header row.
        ExportWorker semicolon(
            path, {ExportField::EMAIL, ExportField::TAGS, ExportField::CONSENT_STATUS, ExportField::CONSENT_DATE},
            ExportFilter::ALL, QLatin1Char(';'), u"utf-8-sig"_s, false);
        semicolon.start();
        QVERIFY(semicolon.wait(20000));
        QCOMPARE(readAll(path), QByteArray("\xEF\xBB\xBF"
                                           "ann@example.org;donor,board;yes;2024-05-06 07:08:09\r\n"
                                           "bob@example.org;;no;\r\n"));

        // Only Bob counts as unconsented, because his flag has no date. His empty name is the only
        // column, so it is written as a pair of quotes; otherwise the row would be a blank line
        // that a reader may skip.
        ExportWorker nameOnly(path, {ExportField::NAME}, ExportFilter::UNCONSENTED, QLatin1Char(','), u"utf-8"_s, true);
        QSignalSpy finished(&nameOnly, &ExportWorker::finished);
        nameOnly.start();
        QVERIFY(nameOnly.wait(20000));
        QCOMPARE(finished.first().first().toInt(), 1);
        QCOMPARE(readAll(path), QByteArray("name\r\n\"\"\r\n"));
    }

    void fieldChoices() {
        CSVExportDialog dialog(*m_session);
        // Everything is ticked first so that the second button has something to clear. It leaves
        // the email box ticked, and an empty selection is reached only by unticking that box by
        // hand.
        child<QPushButton>(dialog, "selectAllButton")->click();
        child<QPushButton>(dialog, "selectNoneButton")->click();
        for (ExportField f : all_export_fields())
            QCOMPARE(dialog.findChild<QCheckBox*>(u"field_"_s + toString(f))->isChecked(), f == ExportField::EMAIL);
        dialog.findChild<QCheckBox*>(u"field_email"_s)->setChecked(false);
        QCOMPARE(child<QLabel>(dialog, "summaryLabel")->text(), u"Please select at least one field to export."_s);
        // Checked out of order, written in field order.
        dialog.findChild<QCheckBox*>(u"field_updated_at"_s)->setChecked(true);
        dialog.findChild<QCheckBox*>(u"field_name"_s)->setChecked(true);
        QVERIFY(child<QLabel>(dialog, "summaryLabel")->text().contains(u"Fields: Name, Updated Date<br>Columns: 2"_s));
        const QString path = m_dir.filePath(u"order.csv"_s);
        chooseDestination(dialog, path);
        QCOMPARE(runExport(dialog), 2);
        QVERIFY(readAll(path).startsWith("name,updated_at\r\n"));
    }

    void segments() {
        {
            // With no segments stored, the list shows a placeholder and the segment choice cannot
            // be selected.
            CSVExportDialog none(*m_session);
            QCOMPARE(child<QComboBox>(none, "segmentCombo")->itemText(0), u"No segments available"_s);
            QVERIFY(!child<QRadioButton>(none, "segmentRadio")->isEnabled());
        }
        SegmentRepository segments(*m_session);
        SegmentCreateRequest bobs;
        bobs.name = u"Bobs"_s;
        // The rule matches addresses beginning with "bob", which is one of the two subscribers,
        // hence "Bobs (1)" below.
        bobs.rules = std::vector<SegmentRuleRecord>{{u"email"_s, u"starts_with"_s, u"bob"_s, 0}};
        segments.create(bobs);
        // An inactive segment must not be offered, so the list is expected to hold one entry
        // although two are stored.
        SegmentCreateRequest off;
        off.name = u"Inactive"_s;
        off.is_active = false;
        segments.create(off);
        m_session->commit();

        CSVExportDialog dialog(*m_session);
        auto* combo = child<QComboBox>(dialog, "segmentCombo");
        QCOMPARE(combo->count(), 1);
        QCOMPARE(combo->itemText(0), u"Bobs (1)"_s);
        // The list becomes usable only once the segment radio button is selected.
        QVERIFY(!combo->isEnabled());
        child<QRadioButton>(dialog, "segmentRadio")->click();
        QVERIFY(combo->isEnabled());
        const QString path = m_dir.filePath(u"segment.csv"_s);
        chooseDestination(dialog, path);
        // Members without consent are written too.
        QCOMPARE(runExport(dialog), 1);
        QCOMPARE(readAll(path), QByteArray("email,name,tags,consent,consent_date\r\nbob@example.org,,,no,\r\n"));
    }

    void unencodableCharacterFailsWithoutTouchingTheFile() {
        addSubscriber(*m_session, u"eur@example.org"_s, u"Price \u20ac"_s, {}, false);
        m_session->commit();
        const QString path = m_dir.filePath(u"latin.csv"_s);
        {
            // The inner block closes the file, and so flushes its text to disk, before the export
            // begins.
            QFile old(path);
            old.open(QIODevice::WriteOnly);
            old.write("earlier export\r\n");
        }
        CSVExportDialog dialog(*m_session);
        // The third entry selects the encoding that the error calls latin-1, which has no euro
        // sign. The message must name the encoding, the character and the subscriber, so the user
        // can find the row.
        child<QComboBox>(dialog, "encodingCombo")->setCurrentIndex(2);
        chooseDestination(dialog, path);
        QCOMPARE(runExport(dialog), -1);
        const QString text = child<QLabel>(dialog, "progressLabel")->text();
        QVERIFY2(text.contains(u"latin-1"_s) && text.contains(u"U+20AC"_s) && text.contains(u"eur@example.org"_s),
                 qPrintable(text));
        // The button is enabled again after a failure, so another encoding can be tried without
        // reopening the dialog.
        QVERIFY(child<QPushButton>(dialog, "exportButton")->isEnabled());
        QCOMPARE(readAll(path), QByteArray("earlier export\r\n"));
    }

    void exportThatFindsNobodyWritesNothing() {
        CSVExportDialog dialog(*m_session); // counts taken now: 2
        // The rows vanish after the dialog has counted them, so the export itself must notice that
        // nothing is left. It ends normally with a count of 0, not as an error, and does not
        // replace the existing file.
        m_session->exec("DELETE FROM subscribers");
        m_session->commit();
        const QString path = m_dir.filePath(u"nobody.csv"_s);
        {
            QFile old(path);
            old.open(QIODevice::WriteOnly);
            old.write("keep me");
        }
        chooseDestination(dialog, path);
        QCOMPARE(runExport(dialog), 0);
        QCOMPARE(readAll(path), QByteArray("keep me"));
        QVERIFY(child<QLabel>(dialog, "progressLabel")->text().contains(u"no file was written"_s));
    }

    // A database that cannot be read when the dialog opens: a box says why, the dialog still opens (without counts),
    // and an export reports its own outcome without leaving a file or an open transaction behind.
    void unreadableDatabaseLeavesTheDialogUsable() {
        test::makeUnreadable(m_db->path());
        CSVExportDialog dialog(*m_session);
        dialog.show();
        QMessageBox* box = nullptr;
        // The wait also stores the box it finds, so the checks that follow use the very box that
        // ended it.
        QVERIFY(QTest::qWaitFor([&] { return (box = shownBox()) != nullptr; }, 5000));
        const QString reason = DAMAGED_DATABASE_TEXT;
        QCOMPARE(box->windowTitle(), u"Database Error"_s);
        QCOMPARE(box->text(), u"The subscribers could not be counted: "_s + reason);
        box->close();
        // The failed count must not leave a transaction open on the session that the dialog shares
        // with its caller.
        QVERIFY(!m_session->inTransaction());
        QCOMPARE(child<QRadioButton>(dialog, "allRadio")->text(), u"All subscribers"_s);
        QVERIFY(child<QLabel>(dialog, "summaryLabel")->text().contains(u"Subscribers: not known"_s));
        const QString path = m_dir.filePath(u"unreadable.csv"_s);
        chooseDestination(dialog, path);
        QVERIFY(child<QPushButton>(dialog, "exportButton")->isEnabled());
        // Not knowing the counts does not block an export; it fails by itself and gives the same
        // reason as the box did.
        QCOMPARE(runExport(dialog), -1);
        QCOMPARE(child<QLabel>(dialog, "progressLabel")->text(), u"Export failed: "_s + reason);
        QVERIFY(!QFile::exists(path));
    }

    void closingWaitsForTheExport() {
        CSVExportDialog dialog(*m_session);
        dialog.show();
        const QString path = m_dir.filePath(u"closing.csv"_s);
        chooseDestination(dialog, path);
        // The helper runExport is not used here because it would wait for the end, and the test
        // has to act while the export is pending.
        QSignalSpy done(&dialog, &CSVExportDialog::export_completed);
        child<QPushButton>(dialog, "exportButton")->click();
        // No events are processed between the click and this call, so the dialog still regards the
        // export as running, however fast the worker is. The request to close is held back until
        // the result arrives.
        dialog.reject(); // while the worker's end has not been handled yet
        QVERIFY(dialog.isVisible());
        QVERIFY(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 20000));
        // The completion is still reported once and the file is written, yet the dialog ends as
        // rejected because that is how it was asked to close.
        QCOMPARE(done.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(readAll(path).startsWith("email,name,tags,consent,consent_date\r\n"));
    }

    // A disk with some room, but less than the file needs: the message names the full disk, and the earlier export
    // is kept with no half-written copy beside it.
    void fullDiskIsNamedAndTheEarlierFileKept() {
        test::SmallDisk disk(64);
        QVERIFY2(disk.mounted(), qPrintable(disk.error()));
        const QString path = disk.filePath(u"subs.csv"_s);
        {
            // The first export has two rows and fits on the disk; it provides the earlier file
            // that the failed run must leave alone.
            CSVExportDialog dialog(*m_session);
            chooseDestination(dialog, path);
            QCOMPARE(runExport(dialog), 2);
        }
        const QByteArray earlier = readAll(path);
        // About 200 KB of rows for a disk of 64 KB.
        m_session->execScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                              "INSERT INTO subscribers (email, name, consent_given, created_at, updated_at) "
                              "SELECT 'member' || i || '@example.org', 'Member Number ' || i, 0, "
                              "'2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000' FROM n");
        m_session->commit();
        CSVExportDialog dialog(*m_session);
        chooseDestination(dialog, path);
        QCOMPARE(runExport(dialog), -1);
        QCOMPARE(child<QLabel>(dialog, "progressLabel")->text(),
                 u"Export failed: Cannot write %1: the disk is full (No space left on device)"_s.arg(path));
        QCOMPARE(readAll(path), earlier);
        // Hidden files are listed too, so a leftover temporary file whose name begins with a dot
        // would also be caught.
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"subs.csv"_s});
    }
};

QTEST_MAIN(TestCsvExportDialog)
#include "test_csv_export_dialog.moc"
