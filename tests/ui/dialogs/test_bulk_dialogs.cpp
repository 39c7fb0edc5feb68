/*
 * Drives the bulk tag and bulk unsubscribe dialogs through their widgets and checks the texts they
 * show, the requests they emit and the result they close with. The tests type into fields and
 * click buttons found by object name or caption, then compare labels, signal arguments and the
 * dialog result. Where a slot has a partner ending in _data, Qt Test runs it once per row and
 * QFETCH reads that row's columns by name. Dialogs are local to each test function, so no state
 * passes from one test or row to another.
 */
#include "support/find_child.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "ui/dialogs/bulk_tag_dialog.h"
#include "ui/dialogs/bulk_unsubscribe_dialog.h"

#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// Makes n distinct ids counting up from 1000: ids(3) is 1000, 1001, 1002, and ids(0) is an empty
// list, which stands for an empty selection.
QList<qint64> ids(int n) {
    QList<qint64> out;
    for (int i = 0; i < n; ++i)
        out << 1000 + i;
    return out;
}

using test::child;

// Finds a button by its exact caption, the first match winning. A missing button ends the whole
// test program through qFatal, so callers may use the result without a null check.
QPushButton* button(QDialog& dialog, const QString& text) {
    for (auto* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    qFatal("no button %s", qPrintable(text));
}

} // namespace

class TestBulkDialogs : public QObject {
    Q_OBJECT

private slots:
    // Comma-separated entries are trimmed and lower-cased; empty entries are dropped and repeats kept once.
    void tagInputIsNormalised_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("tags");
        // Splits into " VIP", " vip ", "news-letter" and two empty entries. Both spellings become
        // "vip" once trimmed and lower-cased, so the repeat can only be noticed after that step.
        QTest::newRow("mixed entries") << u" VIP, vip ,news-letter,,"_s << QStringList{u"vip"_s, u"news-letter"_s};
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("white space only") << u"  \t "_s << QStringList{};
        QTest::newRow("commas only") << u" , ,,"_s << QStringList{};
        // The expected order is that of first appearance, not alphabetical: BETA and Alpha fold
        // onto entries already in the list and do not move them.
        QTest::newRow("first-seen order")
            << u"Beta,alpha,BETA,Alpha,gamma"_s << QStringList{u"beta"_s, u"alpha"_s, u"gamma"_s};
        // Lower-casing has to cover letters beyond ASCII; an ASCII-only conversion would leave the
        // first letter of both words unchanged.
        QTest::newRow("non-latin lower case") << u"CAF\u00c9,\u0394\u03ae\u03bc\u03bf\u03c2"_s
                                              << QStringList{u"caf\u00e9"_s, u"\u03b4\u03ae\u03bc\u03bf\u03c2"_s};
    }
    void tagInputIsNormalised() {
        QFETCH(QString, input);
        QFETCH(QStringList, tags);
        // The tags are read back without pressing Apply, so normalising must not depend on
        // validation having run. The two ids play no part in the result.
        BulkTagDialog dialog(ids(2));
        child<QLineEdit>(dialog, "tagsInput")->setText(input);
        QCOMPARE(dialog.tags(), tags);
    }

    // What Apply says about an input; an empty message means the request goes out.
    void applyValidatesTags_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("error");
        const QString fifty(50, u'a');
        // Letters outside the BMP are two UTF-16 units each but one character.
        QString wideFifty;
        // The loop ends with 50 characters held in 100 UTF-16 units, so a limit checked against
        // QString::size() would wrongly refuse this row.
        for (int i = 0; i < 50; ++i)
            wideFifty += u"\U0001D49C"_s;
        QTest::newRow("nothing") << u" , "_s << u"Please enter at least one tag"_s;
        QTest::newRow("inner space")
            << u"vip members"_s << u"Invalid tag: 'vip members'. Use only letters, numbers, hyphens, underscores."_s;
        QTest::newRow("symbol") << u"donor!"_s
                                << u"Invalid tag: 'donor!'. Use only letters, numbers, hyphens, underscores."_s;
        // Hyphens and underscores are allowed inside a tag, as "tag_1-2" below shows, but a tag
        // made of nothing else is refused with the same message as a bad character.
        QTest::newRow("two hyphens") << u"--"_s
                                     << u"Invalid tag: '--'. Use only letters, numbers, hyphens, underscores."_s;
        QTest::newRow("one underscore") << u"_"_s
                                        << u"Invalid tag: '_'. Use only letters, numbers, hyphens, underscores."_s;
        // The tag is quoted in the message exactly as typed. Together with the text format check
        // in the test, this keeps markup in the input from being rendered in the label.
        QTest::newRow("markup") << u"<b>bold</b>"_s
                                << u"Invalid tag: '<b>bold</b>'. Use only letters, numbers, hyphens, underscores."_s;
        QTest::newRow("accented") << u"caf\u00e9"_s << QString();
        QTest::newRow("non-latin") << u"\u65e5\u672c\u8a9e, \u0434\u043e\u043d\u043e\u0440"_s << QString();
        // The last tag ends in a superscript two, which Unicode counts as a number but not as a
        // decimal digit, so a plain digit test would reject it.
        QTest::newRow("digits and joiners") << u"tag_1-2, 2024, v\u00b2"_s << QString();
        QTest::newRow("exactly 50") << fifty << QString();
        QTest::newRow("50 wide letters") << wideFifty << QString();
        QTest::newRow("51") << fifty + u'b' << u"Tag too long: '%1b'. Maximum 50 characters."_s.arg(fifty);
        // This tag breaks both rules: it has 52 characters and contains a space. The character
        // rule is reported, so it has to be checked before the length.
        QTest::newRow("too long with a space") << fifty + u" b"_s
                                               << u"Invalid tag: '%1 b'. Use only letters, numbers, hyphens, "
                                                  u"underscores."_s.arg(fifty);
        // Tags are judged in input order: "ok" passes, the 51-character tag fails on length, and
        // "bad tag" is not mentioned although it is invalid too.
        QTest::newRow("first bad one reported")
            << u"ok, %1x, bad tag"_s.arg(fifty) << u"Tag too long: '%1x'. Maximum 50 characters."_s.arg(fifty);
    }
    void applyValidatesTags() {
        QFETCH(QString, input);
        QFETCH(QString, error);
        BulkTagDialog dialog(ids(3));
        QSignalSpy confirmed(&dialog, &BulkTagDialog::tag_operation_confirmed);
        // The dialog must be on screen for the isVisible checks further down, because a child
        // widget counts as visible only when its ancestors are shown.
        dialog.show();
        auto* errorLabel = child<QLabel>(dialog, "errorLabel");
        QVERIFY(errorLabel->isHidden());
        child<QLineEdit>(dialog, "tagsInput")->setText(input);
        button(dialog, u"Apply"_s)->click();
        if (error.isEmpty()) {
            QCOMPARE(confirmed.count(), 1);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(errorLabel->isHidden());
            return;
        }
        // A refused input must leave the dialog open with nothing emitted, so that the user can
        // correct the text and press Apply again.
        QCOMPARE(confirmed.count(), 0);
        QVERIFY(dialog.isVisible());
        QVERIFY(errorLabel->isVisible());
        QCOMPARE(errorLabel->text(), error);
        QCOMPARE(errorLabel->textFormat(), Qt::PlainText);
        // Any edit clears the message.
        QTest::keyClick(child<QLineEdit>(dialog, "tagsInput"), Qt::Key_Backspace);
        QVERIFY(errorLabel->isHidden());
    }

    // Opens the dialog for removal and switches to adding before Apply. The title, the help text
    // and the emitted request must all follow the radio button now chosen, not the constructor
    // argument.
    void switchingOperationChangesRequest() {
        // Deliberately unsorted, so the later comparisons also fail if the dialog reorders the
        // ids.
        const QList<qint64> given{7, 3, 9};
        BulkTagDialog dialog(given, TagOperation::REMOVE);
        QCOMPARE(dialog.windowTitle(), u"Bulk Remove Tags"_s);
        QVERIFY(child<QRadioButton>(dialog, "removeRadio")->isChecked());
        auto* help = child<QLabel>(dialog, "helpLabel");
        QCOMPARE(help->text(), u"These tags will be removed from all selected subscribers."_s);

        child<QRadioButton>(dialog, "addRadio")->click();
        QVERIFY(dialog.operation() == TagOperation::ADD);
        QCOMPARE(dialog.windowTitle(), u"Bulk Add Tags"_s);
        QCOMPARE(help->text(), u"These tags will be added to all selected subscribers."_s);

        QList<BulkTagRequest> got;
        // The slot runs inside the click on Apply, since sender and receiver share a thread. A
        // failed QVERIFY leaves only the lambda, but it then skips the append and the size check
        // below fails as well.
        connect(&dialog, &BulkTagDialog::tag_operation_confirmed, this, [&](const BulkTagRequest& r) {
            QVERIFY(dialog.isVisible()); // emitted before the dialog closes
            got << r;
        });
        test::LogCapture log;
        dialog.show();
        child<QLineEdit>(dialog, "tagsInput")->setText(u"Donor, board"_s);
        button(dialog, u"Apply"_s)->click();
        QCOMPARE(got.size(), 1);
        QVERIFY(got[0].operation == TagOperation::ADD);
        QCOMPARE(got[0].tags, (QStringList{u"donor"_s, u"board"_s}));
        QCOMPARE(got[0].subscriber_ids, given);
        QCOMPARE(got[0].subscriber_count, 3);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The counts come from the data above: "Donor, board" gives 2 tags and the ids 7, 3, 9
        // give 3 subscribers.
        QVERIFY(log.contains(u"Bulk tag operation confirmed: add 2 tags on 3 subscribers"_s));
        // The properties still answer after the end.
        QCOMPARE(dialog.subscriber_ids(), given);
        QCOMPARE(dialog.tags(), got[0].tags);
    }

    // The typed tag is valid and would have passed Apply, so the silence of the signal is due to
    // Cancel alone.
    void cancelEmitsNothing() {
        BulkTagDialog tags(ids(2));
        QSignalSpy tagSpy(&tags, &BulkTagDialog::tag_operation_confirmed);
        tags.show();
        child<QLineEdit>(tags, "tagsInput")->setText(u"vip"_s);
        button(tags, u"Cancel"_s)->click();
        QCOMPARE(tags.result(), int(QDialog::Rejected));

        BulkUnsubscribeDialog unsubscribe(ids(2));
        QSignalSpy unsubscribeSpy(&unsubscribe, &BulkUnsubscribeDialog::unsubscribe_confirmed);
        unsubscribe.show();
        button(unsubscribe, u"Cancel"_s)->click();
        QCOMPARE(unsubscribe.result(), int(QDialog::Rejected));
        // Counts cannot be negative, so a sum of zero proves that neither dialog emitted.
        QCOMPARE(tagSpy.count() + unsubscribeSpy.count(), 0);
    }

    void countTexts_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("tagLabel");
        QTest::addColumn<QString>("question");
        // Zero takes the plural form. A single subscriber drops the number from the question
        // altogether, and 1250 is written with a thousands separator.
        QTest::newRow("none") << 0 << u"Modifying tags for 0 subscribers"_s
                              << u"Are you sure you want to unsubscribe 0 subscribers?"_s;
        QTest::newRow("one") << 1 << u"Modifying tags for 1 subscriber"_s
                             << u"Are you sure you want to unsubscribe this subscriber?"_s;
        QTest::newRow("thousands") << 1250 << u"Modifying tags for 1,250 subscribers"_s
                                   << u"Are you sure you want to unsubscribe 1,250 subscribers?"_s;
    }
    void countTexts() {
        QFETCH(int, count);
        QFETCH(QString, tagLabel);
        QFETCH(QString, question);
        BulkTagDialog tags(ids(count));
        QCOMPARE(child<QLabel>(tags, "countLabel")->text(), tagLabel);
        BulkUnsubscribeDialog unsubscribe(ids(count));
        // The label starts with the warning sign, a variation selector and a space; the comparison
        // is exact, so all three must be present.
        QCOMPARE(child<QLabel>(unsubscribe, "warningLabel")->text(), QString::fromUtf8("\u26a0\ufe0f ") + question);
        QCOMPARE(unsubscribe.subscriber_count(), count);
    }

    // Up to ten subscribers are confirmed with the button alone; more need the box ticked first.
    void unsubscribeConfirmation_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("checkText");
        // An empty checkText means that no check box is expected at all. Ten and eleven sit on
        // either side of the limit.
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("ten") << 10 << QString();
        QTest::newRow("eleven") << 11 << u"I confirm I want to unsubscribe 11 subscribers"_s;
        QTest::newRow("thousands") << 1250 << u"I confirm I want to unsubscribe 1,250 subscribers"_s;
    }
    void unsubscribeConfirmation() {
        QFETCH(int, count);
        QFETCH(QString, checkText);
        BulkUnsubscribeDialog dialog(ids(count));
        QList<BulkUnsubscribeRequest> got;
        connect(&dialog, &BulkUnsubscribeDialog::unsubscribe_confirmed, this,
                [&got](const BulkUnsubscribeRequest& r) { got << r; });
        dialog.show();
        auto* unsubscribe = button(dialog, u"Unsubscribe"_s);
        // The search goes by type without a name, so a null result shows that the dialog holds no
        // check box of any kind.
        auto* check = dialog.findChild<QCheckBox*>();
        if (checkText.isEmpty()) {
            QVERIFY(!check);
            QVERIFY(unsubscribe->isEnabled());
        } else {
            QVERIFY(check);
            QCOMPARE(check->text(), checkText);
            QVERIFY(!check->isChecked());
            QVERIFY(!unsubscribe->isEnabled());
            // Enter on the disabled default button must not confirm either.
            QTest::keyClick(&dialog, Qt::Key_Return);
            QVERIFY(got.isEmpty());
            // Ticks, unticks and ticks again: the button has to follow the box in both directions,
            // and the last click leaves it enabled for the shared ending below.
            check->click();
            QVERIFY(unsubscribe->isEnabled());
            check->click();
            QVERIFY(!unsubscribe->isEnabled());
            check->click();
        }
        unsubscribe->click();
        // Exactly one request may arrive, which also shows that the earlier key press and the
        // ticking sent none.
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].subscriber_ids, ids(count));
        QCOMPARE(got[0].subscriber_count, count);
        QVERIFY(got[0].confirmed);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void screens_data() { test::add_theme_rows(); }
    void screens() {
        QFETCH(test::ScreenLook, look);
        const test::ScreenTheme theme(look);
        BulkTagDialog tags(ids(1250), TagOperation::ADD);
        // "vip members" has an inner space, so Apply is refused and the dialog stays open with its
        // error in the saved picture.
        child<QLineEdit>(tags, "tagsInput")->setText(u"newsletter, vip members"_s);
        tags.show();
        button(tags, u"Apply"_s)->click(); // leaves the error showing
        QStringList problems = test::show_check_and_save(&tags, u"bulk_tag_dialog"_s + theme.suffix());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));

        // With 25 subscribers the count is above the limit of ten, so the layout check covers the
        // confirmation check box too.
        BulkUnsubscribeDialog unsubscribe(ids(25));
        problems = test::show_check_and_save(&unsubscribe, u"bulk_unsubscribe_dialog"_s + theme.suffix());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }
};

// The class is declared in a source file, so its moc output has to be included after it for the
// Q_OBJECT code to be built.
QTEST_MAIN(TestBulkDialogs)
#include "test_bulk_dialogs.moc"
