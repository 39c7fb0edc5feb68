/*
 * Drives the tag widgets, the tag dialogs and the flow layout the way a user would, and checks
 * both what they show and what reaches the database. A temporary database and one session on it
 * are built before each test function and data row and torn down afterwards. Widgets and dialogs
 * that need storage work through that session, while stored results are mostly read through a
 * second one, which sees only what was committed. Dialogs that block until closed are handled by
 * hooks set before the call that opens them, because nothing after that call runs while the dialog
 * is up.
 */
#include "models/segment.h"
#include "models/subscriber.h"
#include "models/tag.h"
#include "repositories/base_repository.h"
#include "repositories/subscriber_repository.h"
#include "repositories/tag_repository.h"
#include "services/segmentation/segment_engine.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "ui/components/database_write.h"
#include "ui/dialogs/edit_subscriber_dialog.h"
#include "ui/dialogs/manage_tags_dialog.h"
#include "ui/dialogs/tag_edit_dialog.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/tag_chip.h"
#include "ui/widgets/tag_selection_widget.h"
#include "vonnel_paths.h"

#include "modal_helper.h"

#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace vonnel;

namespace {
// Names come in the order of the widget's chips, so comparing the list checks the order as well as
// the content.
QStringList chipNames(const TagSelectionWidget& w) {
    QStringList out;
    for (TagChip* c : w.chips())
        out << c->tag_name();
    return out;
}

// A widget of a fixed size hint, for the flow layout.
class Box : public QWidget {
public:
    // Both hints return the same size, so a layout that asks for either one gets the same number
    // and the expected geometry can be worked out by hand.
    explicit Box(QSize s) : m_s(s) {}
    QSize sizeHint() const override { return m_s; }
    QSize minimumSizeHint() const override { return m_s; }

private:
    QSize m_s;
};
} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the slot
// of the same name without that ending. The helpers above the slots section are not run as tests.
class TestTags : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;
    // Declared after m_db, so that it is destroyed before the database it is connected to even
    // when cleanup has not run.
    std::unique_ptr<Session> m_session;

    // The usage count is stored exactly as given, so a test can plant a number that disagrees with
    // the subscribers. The commit covers everything pending on the session, not just this tag, and
    // makes the row visible to other sessions. The id is dereferenced without a check, so create
    // must have filled it in.
    qint64 addTag(const QString& name, qint64 usage = 0) {
        Tag t(name);
        t.set_usage_count(usage);
        BaseRepository<Tag>(*m_session).create(t);
        m_session->commit();
        return *t.id;
    }
    qint64 tagCount() {
        // A session of its own sees no uncommitted rows of m_session, so a widget that forgot to
        // commit fails here. A query without a result gives -1, which cannot be mistaken for an
        // empty table.
        auto s = m_db->session();
        return s->scalarInt("SELECT count(*) FROM tags").value_or(-1);
    }
    // The first click opens the box for the new name and the last one submits it, so the text has
    // to be set between the two.
    void createInWidget(TagSelectionWidget& w, const QString& text) {
        w.add_new_tag_button()->click();
        w.new_tag_box()->setText(text);
        w.add_button()->click();
    }
    // Fills the next tag form and saves it. A form that stays open (the save was refused) is closed, and what it
    // still holds is handed back.
    static std::shared_ptr<QString> fillNextTagForm(const QString& name) {
        // Shared, because the hook runs only after this function has returned. The caller reads it
        // once the dialog call is over: an empty text means that the form closed on Save.
        auto keptOpenWith = std::make_shared<QString>();
        test::onNextModal<TagEditDialog>([name, keptOpenWith](TagEditDialog* d) {
            d->name_edit()->setText(name);
            // The save button is found by position, as the last button among the form's children.
            // A button added behind it in the form would be clicked instead.
            d->findChildren<QPushButton*>().last()->click(); // Save
            // An accepted dialog is hidden by the time the click returns, so one that is still
            // visible refused the save.
            if (d->isVisible()) {
                *keptOpenWith = d->name_edit()->text();
                // Without this the modal call would never return and the test would hang.
                d->reject();
            }
        });
        return keptOpenWith;
    }

private slots:
    // Runs before each data row too, so no row sees tags left by the one before it.
    void init() {
        m_db = std::make_unique<test::TempDatabase>();
        m_session = m_db->session();
    }
    // The session goes first: it must not outlive the database it is open on.
    void cleanup() {
        m_session.reset();
        m_db.reset();
    }

    void flowLayoutWrapsWhenTheNextItemPassesTheEdge() {
        QWidget host;
        // The arguments are the margin and the gap: with margin 0 and gap 8 the second box starts
        // at x = 100 + 8 = 108 and the second line at y = 20 + 8 = 28.
        auto* flow = new FlowLayout(&host, 0, 8);
        QList<Box*> boxes;
        for (int i = 0; i < 4; ++i) {
            boxes << new Box(QSize(100, 20));
            flow->addWidget(boxes.last());
        }
        // Three chips need 316 px; the third starts the second line.
        QCOMPARE(flow->heightForWidth(300), 20 + 8 + 20);
        // The rectangle is taller than the two lines need, which shows that the boxes keep their
        // height of 20 and are not stretched to fill it.
        flow->setGeometry(QRect(0, 0, 300, 100));
        QCOMPARE(boxes[1]->geometry(), QRect(108, 0, 100, 20));
        QCOMPARE(boxes[2]->geometry(), QRect(0, 28, 100, 20));
        QCOMPARE(boxes[3]->geometry(), QRect(108, 28, 100, 20));
        // Four boxes make two lines whether they are split two and two or three and one, so the
        // height is 48 at both of these widths, as it was at 300.
        QCOMPARE(flow->heightForWidth(316), 20 + 8 + 20);
        QCOMPARE(flow->heightForWidth(317), 20 + 8 + 20);
        QCOMPARE(flow->heightForWidth(50), 4 * 20 + 3 * 8); // too wide items stand alone, unshrunk
        // Qt walks a layout by index until it gets a null item, so an index past the end or below
        // zero has to give null.
        QVERIFY(!flow->itemAt(4));
        QVERIFY(!flow->takeAt(-1));
    }

    // Asked for its preferred size, the layout lays several items a line, not the one-item column its minimum is:
    // a window sized to it shows tags side by side.
    void flowLayoutPrefersSeveralItemsALine() {
        QWidget host;
        auto* flow = new FlowLayout(&host, 4, 8);
        for (int i = 0; i < 10; ++i)
            flow->addWidget(new Box(QSize(100 + i, 20)));
        // The ten boxes are 100 to 109 px wide. The differing widths reveal which line set the
        // preferred width: it is the second one, not the first.
        const QSize hint = flow->sizeHint();
        // The minimum is the widest single box, 109, plus a margin of 4 on each side; its height
        // is one line of 20 plus the same margins.
        QCOMPARE(flow->minimumSize(), QSize(109 + 8, 20 + 8));
        // The widest line of four, 104 + 105 + 106 + 107 and three gaps, inside the margins; exactly that room
        // holds the line.
        QCOMPARE(hint.width(), 4 + 422 + 3 * 8 + 4);
        QCOMPARE(hint.height(), flow->heightForWidth(hint.width()));
        // Ten boxes at four a line make lines of 4, 4 and 2, so three lines and two gaps between
        // the margins: 84 px.
        QCOMPARE(hint.height(), 4 + 3 * 20 + 2 * 8 + 4);
    }

    // A chip shows its name as written ("&" is no shortcut mark) and its bold checked state fits the chip.
    void chipShowsItsWholeNameInBothStates_data() {
        QTest::addColumn<QString>("name");
        // Chooses the constructor under test: true builds the chip from a Tag, false from the bare
        // name. The names with "&" use the bare name, as the tag rule refuses that character for
        // new tags.
        QTest::addColumn<bool>("listed");
        QTest::newRow("imported R&D") << "R&D" << false;
        QTest::newRow("ampersands") << "Fish && Chips & Co" << false;
        QTest::newRow("long listed name") << "Monthly donors West Wellington" << true;
        QTest::newRow("wide letters") << "WWW MMM" << true;
    }
    void chipShowsItsWholeNameInBothStates() {
        QFETCH(QString, name);
        QFETCH(bool, listed);
        // The Tag is built on each row, also where the chip does not use it, so those rows get a
        // plain name instead of the one with "&".
        Tag tag(listed ? name : QStringLiteral("placeholder"));
        QWidget host;
        host.resize(600, 100);
        auto* chip = listed ? new TagChip(tag, &host) : new TagChip(name, &host);
        host.show();
        // Style and font are settled when a widget is shown, so measuring before that could use
        // other metrics than the user sees.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        auto* button = chip->findChild<QPushButton*>();
        QVERIFY(button);
        QCOMPARE(chip->tag_name(), name);
        // A button takes a single "&" as a shortcut mark: "R&D" set unescaped would show as "RD"
        // and answer to Alt+D. The mnemonic is empty only if the chip escaped it.
        QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
        const QSize fixed = chip->size();
        // The last step goes back to unchecked, so a chip that grows for the bold text or stays
        // bold afterwards is caught too.
        for (bool checked : {false, true, false}) {
            chip->set_checked(checked, false);
            // Lets pending style and layout work finish, so that the size and font read below
            // belong to the new state.
            QCoreApplication::processEvents();
            QCOMPARE(chip->size(), fixed); // the fixed size does not move
            // Measured in the button's current font, which is bold while checked, and on the plain
            // name instead of the button text, whose escaped "&&" would be counted twice.
            const int needed = button->fontMetrics().horizontalAdvance(name);
            QVERIFY2(button->width() >= needed, qPrintable(QStringLiteral("%1: %2 < %3 (checked %4)")
                                                               .arg(name)
                                                               .arg(button->width())
                                                               .arg(needed)
                                                               .arg(checked)));
            QCOMPARE(button->font().bold(), checked);
        }
        chip->set_checked(true, false);
        // Leaves a picture of the checked chip in the build directory to look at; no check depends
        // on it. Blanks in the row name become underscores, so "wide letters" gives
        // tag_chip_checked_wide_letters.png.
        host.grab().save(
            QStringLiteral(VONNEL_BINARY_DIR "/tag_chip_checked_%1.png")
                .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))));
    }

    void chipsFollowMasterOrder() {
        for (const char* n : {"Volunteer", "donor", "Board"})
            addTag(QString::fromLatin1(n));
        TagSelectionWidget w(*m_session);
        // The sort is by character code, capitals before small letters, so "Volunteer" comes
        // before "donor". The tags were added in another order, which rules out plain insertion
        // order.
        QCOMPARE(chipNames(w),
                 (QStringList{QStringLiteral("Board"), QStringLiteral("Volunteer"), QStringLiteral("donor")}));
        QSignalSpy changed(&w, &TagSelectionWidget::tags_changed);
        // Setting the selection from code matches names in any case, drops names without a chip
        // and stays silent, unlike clicks and clear_selection. The selection then reads back in
        // the stored spelling.
        w.set_selected_tags({QStringLiteral("DONOR"), QStringLiteral("nonexistent")});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(w.get_selected_tags(), QStringList{QStringLiteral("donor")});
        w.clear_selection();
        QCOMPARE(changed.count(), 1);
        QVERIFY(changed.last().first().toStringList().isEmpty());
        w.clear_selection(); // announces even when nothing was checked
        QCOMPARE(changed.count(), 2);
        // Two clicks on a chip: unchecked again, two announcements.
        w.chip(QStringLiteral("board"))->findChild<QPushButton*>()->click();
        w.chip(QStringLiteral("board"))->findChild<QPushButton*>()->click();
        // Two announcements from the two clear_selection calls and two from the clicks make four.
        QCOMPARE(changed.count(), 4);
        QVERIFY(!w.chip(QStringLiteral("Board"))->is_checked());
    }

    void creatingATagAppendsAndChecksIt() {
        addTag(QStringLiteral("donor"));
        TagSelectionWidget w(*m_session);
        QSignalSpy created(&w, &TagSelectionWidget::tag_created);
        // The blanks around the name are trimmed before it is stored, as the chip names below
        // show.
        createInWidget(w, QStringLiteral("  alpha "));
        QCOMPARE(created.count(), 1);
        // A new chip goes to the end for now: the sorted order used when the widget is built would
        // put "alpha" before "donor".
        QCOMPARE(chipNames(w), (QStringList{QStringLiteral("donor"), QStringLiteral("alpha")}));
        QCOMPARE(w.get_selected_tags(), QStringList{QStringLiteral("alpha")});
        QVERIFY(w.new_tag_box()->isHidden());
        QVERIFY(!w.add_new_tag_button()->isHidden());
        QCOMPARE(tagCount(), 2); // committed: another session sees it
        // The same name in other capitals finds the stored tag and checks it.
        createInWidget(w, QStringLiteral("DONOR"));
        QCOMPARE(created.count(), 1);
        QCOMPARE(tagCount(), 2);
        // The selection is reported in chip order, not in the order of checking: "donor" was
        // checked last and still comes first.
        QCOMPARE(w.get_selected_tags(), (QStringList{QStringLiteral("donor"), QStringLiteral("alpha")}));
    }

    void refusedNameKeepsTheBoxOpenAndSaysWhy_data() {
        // Each row has one character outside the allowed set. The comma matters most, since tags
        // texts use it as a separator and "a,b" would read back as two tags.
        QTest::addColumn<QString>("name");
        QTest::newRow("comma") << QStringLiteral("a,b");
        QTest::newRow("exclamation") << QStringLiteral("vip!");
        QTest::newRow("ampersand") << QStringLiteral("Kinder & Familie");
        QTest::newRow("slash") << QStringLiteral("Spende 2024/25");
    }
    void refusedNameKeepsTheBoxOpenAndSaysWhy() {
        QFETCH(QString, name);
        // Has to exist before the name is submitted, or the log line checked below would not be
        // captured.
        test::LogCapture log;
        TagSelectionWidget w(*m_session);
        createInWidget(w, name);
        QCOMPARE(tagCount(), 0);
        QVERIFY(w.chips().isEmpty());
        QVERIFY(!w.new_tag_box()->isHidden());
        // The typed name stays as it was, so the user can correct it instead of typing it again.
        QCOMPARE(w.new_tag_box()->text(), name);
        const QString message =
            QStringLiteral("Tag name can only contain letters, numbers, hyphens, underscores, and spaces");
        QCOMPARE(w.error_label()->text(), message);
        QVERIFY(!w.error_label()->isHidden());
        QVERIFY(log.contains(QStringLiteral("Failed to create tag: ") + message));
        // A refusal must not leave a transaction open on the shared session, because later work
        // would end up inside it.
        QVERIFY(!m_session->inTransaction());
        QCOMPARE(w.new_tag_box()->maxLength(), 50);
    }

    void nameWithoutChipCreatesNothing() {
        TagSelectionWidget w(*m_session);
        // The widget reads its tags when it is built, so this tag is in the database but has no
        // chip. Submitting its name finds the stored tag, leaves nothing to check, announces
        // nothing and closes the box as after a success.
        addTag(QStringLiteral("late")); // created after the widget was built
        QSignalSpy changed(&w, &TagSelectionWidget::tags_changed);
        createInWidget(w, QStringLiteral("late"));
        QVERIFY(w.chips().isEmpty());
        QCOMPARE(changed.count(), 0);
        QVERIFY(w.new_tag_box()->isHidden());
    }

    void addingADuplicateNameIsRefused() {
        addTag(QStringLiteral("donor"));
        ManageTagsDialog d(*m_session);
        QTRY_VERIFY(!d.counting()); // the counts follow the list
        // Two hooks are set before add_tag: one fills in the form, the other answers the error box
        // that the form's Save brings up. The call returns when both are gone, and only then may
        // the kept text be read.
        const auto kept = fillNextTagForm(QStringLiteral("Donor"));
        auto box = test::answerNextBox();
        d.add_tag();
        QCOMPARE(box->title, QStringLiteral("Error"));
        QCOMPARE(box->text, QStringLiteral("Tag with name 'Donor' already exists"));
        QCOMPARE(*kept, QStringLiteral("Donor")); // the form stayed open with the name for correcting
        QCOMPARE(d.table()->rowCount(), 1);
    }

    // Another program holding the file: the tag form says so as every write does, keeps what was typed, and the
    // same Save stores the tag once the lock is gone.
    void lockedFileKeepsTheTagForm() {
        wait_briefly_for_locks(*m_session); // as the window's own connection waits
        auto other = m_db->session();
        // The open transaction of the second session is what blocks the first Save.
        other->begin();
        ManageTagsDialog d(*m_session);
        QTRY_VERIFY(!d.counting()); // the counts follow the list
        auto state = std::make_shared<QStringList>();
        // A plain pointer is enough for the hook, because the session outlives the add_tag call in
        // which the hook runs.
        Session* holder = other.get();
        test::onNextModal<TagEditDialog>([state, holder](TagEditDialog* f) {
            f->name_edit()->setText(QStringLiteral("donor"));
            // Set from inside the form's hook, since the error box opens on top of the form while
            // Save is still being handled.
            auto box = test::answerNextBox();
            f->findChildren<QPushButton*>().last()->click(); // Save
            *state << box->title << box->text << (f->isVisible() ? QStringLiteral("open") : QStringLiteral("closed"))
                   << f->name_edit()->text();
            // Ends the other transaction, so the next click repeats the save with the same text
            // and nothing in its way.
            holder->rollback();
            f->findChildren<QPushButton*>().last()->click();
            *state << (f->isVisible() ? QStringLiteral("open") : QStringLiteral("closed"));
            // Reached only if the second save failed too; closing the form lets add_tag return,
            // and the comparison below then reports the failure.
            if (f->isVisible())
                f->reject();
        });
        d.add_tag();
        // The list holds the events in order: box title, box text, form still open, name kept, and
        // closed after the second Save.
        QCOMPARE(*state, (QStringList{QStringLiteral("Error"),
                                      QStringLiteral("Failed to create tag: Another program is using the database "
                                                     "file. Please try again in a moment."),
                                      QStringLiteral("open"), QStringLiteral("donor"), QStringLiteral("closed")}));
        QVERIFY(!m_session->inTransaction());
        QCOMPARE(tagCount(), 1);
        QCOMPARE(d.table()->rowCount(), 1);
    }

    void blankNameNeverLeavesTheForm() {
        TagEditDialog d;
        // Shown without a blocking call, so the test can click and inspect the form directly. Only
        // the message box needs a hook.
        d.show();
        auto box = test::answerNextBox();
        d.findChildren<QPushButton*>().last()->click();
        QCOMPARE(box->title, QStringLiteral("Validation Error"));
        QCOMPARE(box->text, QStringLiteral("Tag name is required."));
        QVERIFY(d.isVisible());
        // No colour chosen: none stored; clearing a colour removes it.
        QVERIFY(!d.get_data().color);
        d.set_color(QStringLiteral("#112233"));
        QCOMPARE(d.get_data().color, std::optional<QString>(QStringLiteral("#112233")));
        d.clear_color();
        QVERIFY(!d.get_data().color);
        // An untouched description is reported as absent, not as an empty text.
        QVERIFY(!d.get_data().description);
    }

    void renames_data() {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("boxTitle");
        // The duplicate check ignores case, so it has to leave out the tag being renamed;
        // otherwise "donor" could never become "DONOR".
        QTest::newRow("case of its own name") << QStringLiteral("DONOR") << true << QString();
        QTest::newRow("fresh name") << QStringLiteral("giver") << true << QString();
        // Asked first: two tags become one. Not answered yes, nothing changes.
        QTest::newRow("another tag in other case") << QStringLiteral("VIP") << false << QStringLiteral("Merge Tags");
        QTest::newRow("refused characters") << QStringLiteral("don@r") << false << QStringLiteral("Error");
    }
    void renames() {
        QFETCH(QString, newName);
        QFETCH(bool, accepted);
        QFETCH(QString, boxTitle);
        const qint64 donor = addTag(QStringLiteral("donor"));
        addTag(QStringLiteral("vip"));
        ManageTagsDialog d(*m_session);
        QTRY_VERIFY(!d.counting()); // the counts follow the list
        d.table()->selectRow(0); // donor sorts first
        QVERIFY(d.edit_button()->isEnabled());
        fillNextTagForm(newName);
        // An accepted rename brings up no box, so no hook is set that could wait for one; the
        // blank BoxSeen stands for "nothing seen" with an empty title. On the other rows the
        // answer is No, which leaves the merge undone.
        auto box = accepted ? std::make_shared<test::BoxSeen>() : test::answerNextBox(QMessageBox::No);
        d.edit_tag();
        QVERIFY(!m_session->inTransaction());
        auto s = m_db->session();
        // Read by id through a fresh session: the rename must change the committed row itself, not
        // replace it by a new one.
        const QString stored = TagRepository(*s).get_by_id(donor)->name();
        QCOMPARE(stored, accepted ? newName : QStringLiteral("donor"));
        QCOMPARE(box->seen, !accepted);
        QCOMPARE(box->title, boxTitle);
        // Still two tags on each row: neither a rename nor a declined merge adds or removes one.
        QCOMPARE(tagCount(), 2);
    }

    // Renaming "Хор", which four subscribers carry, keeps them with it: reopened, the list shows the new name with
    // its four and no tag of the old name comes back.
    void renameTakesItsSubscribersAlong() {
        const QString choir = QString::fromUtf8("\u0425\u043e\u0440");
        const QString renamed = QString::fromUtf8("\u0425\u043e\u0440 \u041c\u043e\u0441\u043a\u0432\u0430");
        addTag(choir, 4);
        for (int i = 0; i < 4; ++i) {
            Subscriber s(QStringLiteral("s%1@example.org").arg(i));
            s.set_tags({choir, QStringLiteral("other")});
            BaseRepository<Subscriber>(*m_session).create(s);
        }
        // Its commit also stores the four subscribers created above, which are still pending on
        // the same session.
        addTag(QStringLiteral("other"), 4);
        {
            // The scope destroys the first dialog, so the second one has to build its list from
            // the database.
            ManageTagsDialog d(*m_session);
            QTRY_VERIFY(!d.counting()); // the counts follow the list
            d.table()->selectRow(1); // "other" sorts before the Cyrillic name
            QCOMPARE(d.table()->item(1, 0)->text(), choir);
            fillNextTagForm(renamed);
            d.edit_tag();
        }
        ManageTagsDialog reopened(*m_session);
        QTRY_VERIFY(!reopened.counting()); // the counts follow the list
        QMap<QString, QString> listed;
        for (int row = 0; row < reopened.table()->rowCount(); ++row)
            listed.insert(reopened.table()->item(row, 0)->text(), reopened.table()->item(row, 3)->text());
        // The whole map is compared, so a leftover row under the old name would fail as an extra
        // key.
        QCOMPARE(listed, (QMap<QString, QString>{{renamed, QStringLiteral("4")},
                                                 {QStringLiteral("other"), QStringLiteral("4")}}));
        // The new name takes the old one's place inside each subscriber's list: it stays first,
        // before "other".
        for (const Subscriber& s : BaseRepository<Subscriber>(*m_session).get_all())
            QCOMPARE(s.get_tags(), (QStringList{renamed, QStringLiteral("other")}));
    }

    void deleteAsksByStoredUsage_data() {
        QTest::addColumn<qint64>("usage");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("textStart");
        QTest::newRow("unused") << qint64(0) << QStringLiteral("Confirm Delete")
                                << QStringLiteral("Are you sure you want to delete tag 'old'?");
        QTest::newRow("used by 3") << qint64(3) << QStringLiteral("Confirm Delete")
                                   << QStringLiteral("Tag 'old' is used by 3 subscriber(s).");
    }
    void deleteAsksByStoredUsage() {
        QFETCH(qint64, usage);
        QFETCH(QString, title);
        QFETCH(QString, textStart);
        addTag(QStringLiteral("old"), usage);
        // As many subscribers as the stored count says, because the dialog recounts once it is
        // open and would otherwise correct the number. With a usage of 0 the loop adds none.
        for (qint64 i = 0; i < usage; ++i) {
            Subscriber s(QStringLiteral("s%1@example.org").arg(i));
            s.set_tags({QStringLiteral("old")});
            BaseRepository<Subscriber>(*m_session).create(s);
        }
        m_session->commit();
        ManageTagsDialog d(*m_session);
        QTRY_VERIFY(!d.counting()); // the counts follow the list
        d.table()->selectRow(0);
        auto no = test::answerNextBox(QMessageBox::No);
        d.delete_tag();
        QCOMPARE(no->title, title);
        QVERIFY2(no->text.startsWith(textStart), qPrintable(no->text));
        QCOMPARE(tagCount(), 1);
        // Deleting acts on the selected row, so the row is selected again before the second
        // attempt.
        d.table()->selectRow(0);
        auto yes = test::answerNextBox(QMessageBox::Yes);
        d.delete_tag();
        QCOMPARE(tagCount(), 0);
        QCOMPARE(d.table()->rowCount(), 0);
        // With the list empty no row is selected, and the button must not offer a deletion without
        // a target.
        QVERIFY(!d.delete_button()->isEnabled());
    }

    void refreshCountsRecalculatesFromSubscribers() {
        addTag(QStringLiteral("donor"));
        {
            Subscriber a(QStringLiteral("a@example.org"));
            // "Donor" here and "donor" on the other subscriber count as one tag, which makes 2,
            // while the tag was stored with a count of 0. "x" sorts after "donor", so row 0 stays
            // the one to read.
            a.set_tags({QStringLiteral("Donor"), QStringLiteral("x")});
            Subscriber b(QStringLiteral("b@example.org"));
            b.set_tags({QStringLiteral("donor")});
            BaseRepository<Subscriber>(*m_session).create(a);
            BaseRepository<Subscriber>(*m_session).create(b);
            m_session->commit();
        }
        ManageTagsDialog d(*m_session);
        QTRY_VERIFY(!d.counting()); // the counts follow the list
        QCOMPARE(d.table()->item(0, 3)->text(), QStringLiteral("2")); // a list left behind is brought in step
        auto box = test::answerNextBox();
        d.refresh_counts();
        QCOMPARE(box->title, QStringLiteral("Counts Refreshed"));
        QCOMPARE(d.table()->item(0, 3)->text(), QStringLiteral("2"));
    }

    // Tags texts stored before the one tag rule (quoted lists, ";", letters outside A-Z, a piece that is no tag):
    // Manage Tags lists every tag the subscribers carry with the count the segment rule finds, and the edit dialog
    // reads the same tags.
    void everyRoadReadsTheSameTags() {
        // The stored 11 is wrong on purpose: four of the subscribers below carry the tag, and the
        // list has to show 4.
        addTag(QStringLiteral("Chor"), 11);
        const std::vector<std::pair<const char*, const char*>> stored{
            {"a@example.org", "\"Chor\",\"Newsletter DE\",\"Caf\u00e9-Treff\""},
            {"b@example.org", "Chor;volunteer"},
            {"c@example.org", "chor, CAF\u00c9-TREFF"},
            {"d@example.org", "Kinder & Familie,\u0425\u043e\u0440"},
            {"e@example.org", "Chor"},
        };
        for (const auto& [email, tags] : stored) {
            Subscriber s(QString::fromUtf8(email));
            // Hands over the text unsplit, quotes and semicolons included, where set_tags would
            // take a list of separate tags.
            s.set_tags_text(QString::fromUtf8(tags));
            BaseRepository<Subscriber>(*m_session).create(s);
        }
        m_session->commit();
        ManageTagsDialog d(*m_session);
        QTRY_VERIFY(!d.counting()); // the counts follow the list
        QMap<QString, int> listed;
        for (int row = 0; row < d.table()->rowCount(); ++row)
            listed.insert(d.table()->item(row, 0)->text().toLower(), d.table()->item(row, 3)->text().toInt());
        // "chor" is in the texts of a, b, c and e, so 4; the accented tag is in a and c in
        // different case, so 2. "Kinder & Familie" is missing here because it is no valid tag,
        // though the tag next to it still counts.
        const QMap<QString, int> expected{{QStringLiteral("chor"), 4},
                                          {QStringLiteral("newsletter de"), 1},
                                          {QString::fromUtf8("caf\u00e9-treff"), 2},
                                          {QStringLiteral("volunteer"), 1},
                                          {QString::fromUtf8("\u0445\u043e\u0440"), 1}};
        QCOMPARE(listed, expected);
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // Both operators have to find exactly the count the list shows. The segment is only
            // built in memory and handed to the engine.
            for (const char* op : {"equals", "contains"}) {
                Segment segment(QStringLiteral("s"), std::nullopt, SegmentCombineOperator::AND);
                segment.id = -1;
                segment.set_rules({SegmentRule(
                    -1, SegmentField::TAGS, *enumFromString<SegmentOperator>(QString::fromLatin1(op)), it.key(), 0)});
                QCOMPARE(SegmentEngine(*m_session).count_matching_subscribers(segment), qint64(it.value()));
            }
            QCOMPARE(SubscriberRepository(*m_session).count_by_tag(it.key()), qint64(it.value()));
        }
        EditSubscriberDialog edit(*m_session, 1);
        edit.set_subscriber_data(QStringLiteral("a@example.org"), std::nullopt, false, std::nullopt,
                                 QString::fromUtf8(stored[0].second));
        QStringList selected;
        for (const QString& tag : edit.form().selected_tags())
            selected << tag.toLower();
        // Only the set of tags matters here, so sorting takes the form's own order out of the
        // comparison.
        selected.sort();
        QCOMPARE(selected, (QStringList{QString::fromUtf8("caf\u00e9-treff"), QStringLiteral("chor"),
                                        QStringLiteral("newsletter de")}));
    }
};

// Supplies main with an application object, which widgets need. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTags)
#include "test_tags.moc"
