/*
 * Checks the user guide window from its contents tree to its PDF export, mostly by comparing
 * scroll positions, because landing on a heading shows up as a scroll bar value. The tree,
 * HelpDialog::anchors() and the anchors in the guide's HTML must agree in number and order, and
 * many tests lean on that. Tests that scroll get their window from shownGuide, which hands over a
 * dialog only once it is exposed. Font size and theme belong to a shared theme manager, so init
 * and the tests that alter them put them back. The PDF tests read the text back with the external
 * program pdftotext.
 */
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "support/layout_check.h"
#include "support/temp_database.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/help/help_dialog.h"
#include "ui/main_window.h"
#include "ui/mixins/help_button_mixin.h"

#include "../modal_helper.h"

#include <QAbstractTextDocumentLayout>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QtTest>

using namespace vonnel;

namespace {

// The block that carries a named anchor, or an invalid block.
QTextBlock anchorBlock(const QTextDocument* doc, const QString& name) {
    // Anchor names sit in the character format of a fragment, not in the block, so the fragments
    // of each block are searched. The first hit wins, and callers test isValid() for an unknown
    // name.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorNames().contains(name))
                return b;
    return {};
}

// Lists each top item followed directly by its children, which is reading order. The result can
// therefore be compared with HelpDialog::anchors() index by index. Only two levels are walked, so
// a third level in the tree would go unnoticed here.
QList<QTreeWidgetItem*> allItems(QTreeWidget* tree) {
    QList<QTreeWidgetItem*> out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        out << top;
        for (int j = 0; j < top->childCount(); ++j)
            out << top->child(j);
    }
    return out;
}

QString pdfText(const QString& file) {
    QProcess p;
    // The "-" sends the text to standard output. If the program is not installed, runs past 30
    // seconds or exits with an error, the result is empty, and the caller reports that as a
    // failure.
    p.start(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    // Compatibility form: the PDF's ligatures ("fi", "fl") come back as their letters.
    return QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

// The order matters: the tree test compares by index, and the PDF test looks for each title after
// the one before it.
const QString SECTION_TITLES[] = {
    QStringLiteral("Getting Started"),          QStringLiteral("Managing Subscribers"),
    QStringLiteral("Email Campaigns"),          QStringLiteral("Analytics Dashboard"),
    QStringLiteral("Settings & Configuration"), QStringLiteral("Troubleshooting"),
    QStringLiteral("Keyboard Shortcuts"),
};

} // namespace

class TestHelpDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<HelpDialog> shownGuide() {
        // An ordinary private method, not a slot, so QtTest does not run it as a test. QVERIFY
        // cannot be used where a value is returned, so failure comes back as null and each caller
        // has to check it before using the guide.
        auto guide = std::make_unique<HelpDialog>();
        guide->show();
        if (!QTest::qWaitForWindowExposed(guide.get()))
            return nullptr;
        return guide;
    }

private slots:
    // The size is held by the shared theme manager and other tests change it. Starting each test
    // and data row at 16 keeps wrapping and scroll positions independent of what ran before.
    void init() { get_theme_manager()->apply_font_size(16); }

    void contentsTreeHoldsTheSevenSectionsAndTheirSubsections() {
        HelpDialog guide;
        QTreeWidget* tree = guide.contents_tree();
        QCOMPARE(tree->topLevelItemCount(), 7);
        QStringList anchors;
        int children = 0;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QCOMPARE(tree->topLevelItem(i)->text(0), SECTION_TITLES[i]);
            QVERIFY(tree->topLevelItem(i)->isExpanded() || tree->topLevelItem(i)->childCount() == 0);
            children += tree->topLevelItem(i)->childCount();
        }
        for (QTreeWidgetItem* item : allItems(tree))
            anchors << item->data(0, Qt::UserRole).toString();
        // 7 sections and 23 subsections give the 30 anchors. A new subsection changes both numbers
        // here and the loop limit in everyAnchorIsReachable_data.
        QCOMPARE(children, 23);
        QCOMPARE(anchors, HelpDialog::anchors());
        QCOMPARE(anchors.size(), 30);
        QCOMPARE(anchors.first(), QStringLiteral("getting-started"));
        QCOMPARE(anchors.last(), QStringLiteral("keyboard-shortcuts"));
        // The guide's text comes from the resource system; a lost initialiser leaves it empty.
        QVERIFY(QFile::exists(QStringLiteral(":/help/user_guide_body.html")));
    }

    // Each anchor sits on the heading of its title, and the tree item and scroll_to_section land on the same place.
    void everyAnchorIsReachable_data() {
        QTest::addColumn<int>("row");
        // One row per anchor, named after it, so a failure says which place in the guide is
        // broken.
        for (int i = 0; i < 30; ++i)
            QTest::newRow(qPrintable(HelpDialog::anchors().at(i))) << i;
    }
    void everyAnchorIsReachable() {
        QFETCH(int, row);
        auto guide = shownGuide();
        QVERIFY(guide);
        // The row number picks the tree item, which works because allItems returns the same order
        // as anchors().
        QTreeWidgetItem* item = allItems(guide->contents_tree()).at(row);
        const QString anchor = item->data(0, Qt::UserRole).toString();
        const bool section = item->parent() == nullptr;

        QTextBlock block = anchorBlock(guide->content_browser()->document(), anchor);
        QVERIFY2(block.isValid(), qPrintable(anchor));
        // The anchor can end up in a blank block ahead of its heading, so blank blocks are skipped
        // before the title is compared.
        while (block.isValid() && block.text().trimmed().isEmpty())
            block = block.next();
        QCOMPARE(block.text().trimmed(), item->text(0));
        QCOMPARE(block.blockFormat().headingLevel(), section ? 1 : 2);

        QScrollBar* bar = guide->content_browser()->verticalScrollBar();
        // Both routes start from the top. Without the reset before each, the second could pass
        // simply by leaving the view where the first had put it.
        bar->setValue(0);
        // The click position is in viewport coordinates, so the item has to be scrolled into sight
        // first or the click would miss it.
        guide->contents_tree()->scrollToItem(item);
        QTest::mouseClick(guide->contents_tree()->viewport(), Qt::LeftButton, {},
                          guide->contents_tree()->visualItemRect(item).center());
        const int viaTree = bar->value();
        bar->setValue(0);
        guide->scroll_to_section(anchor);
        QCOMPARE(bar->value(), viaTree);
        // The first anchor is the start of the guide and may rightly sit at 0; the others have to
        // move the view.
        if (row > 0)
            QVERIFY(viaTree > 0);
    }

    void opensAtTheStartOrTheSectionAskedFor() {
        HelpDialog early;
        // The request comes before show(), when no final layout exists, so the dialog has to keep
        // it and still be at the section once it is exposed.
        early.scroll_to_section(QStringLiteral("faq"));
        early.show();
        QVERIFY(QTest::qWaitForWindowExposed(&early));
        QVERIFY(early.content_browser()->verticalScrollBar()->value() > 0);
        HelpDialog guide;
        guide.show();
        guide.raise();
        guide.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&guide));
        QCOMPARE(guide.content_browser()->verticalScrollBar()->value(), 0);
    }

    void unknownAnchorLeavesTheViewAlone() {
        auto guide = shownGuide();
        QVERIFY(guide);
        // Starts from a place away from the top, so an unknown or empty anchor that jumped to the
        // start would be noticed.
        guide->scroll_to_section(QStringLiteral("metrics"));
        const int at = guide->content_browser()->verticalScrollBar()->value();
        guide->scroll_to_section(QStringLiteral("no-such-section"));
        guide->scroll_to_section(QString());
        QCOMPARE(guide->content_browser()->verticalScrollBar()->value(), at);
    }

    void contextMapTargetsExistInTheGuide_data() {
        QTest::addColumn<QString>("context");
        for (const char* id : {"add_subscriber", "edit_subscriber", "subscriber_list", "process_unsubscribes",
                               "export_dialog", "campaign_editor", "send_campaign", "import_dialog", "template_manager",
                               "scheduling", "troubleshooting", "faq"})
            QTest::newRow(id) << QString::fromLatin1(id);
    }
    void contextMapTargetsExistInTheGuide() {
        QFETCH(QString, context);
        // An empty answer would mean that the context has no section. The check after it makes
        // sure that the section named is really an anchor in the document.
        const QString anchor = HelpContextCarrier::_context_to_section(context);
        QVERIFY(!anchor.isEmpty());
        HelpDialog guide;
        QVERIFY(anchorBlock(guide.content_browser()->document(), anchor).isValid());
    }

    // A place inside a subsection (where a dialog's F1 leads) is scrolled to its own heading, below the start of
    // its subsection, and the contents mark the subsection that holds it.
    void innerPlacesOpenAtTheirHeading() {
        auto guide = shownGuide();
        QVERIFY(guide);
        QVERIFY(!HelpDialog::inner_anchors().isEmpty());
        QScrollBar* bar = guide->content_browser()->verticalScrollBar();
        QTextDocument* doc = guide->content_browser()->document();
        for (const QString& anchor : HelpDialog::inner_anchors()) {
            QTextBlock block = anchorBlock(doc, anchor);
            QVERIFY2(block.isValid(), qPrintable(anchor));
            // Inner places must stay out of anchors(), since that list has to match the tree item
            // for item and they have no item of their own.
            QVERIFY(!HelpDialog::anchors().contains(anchor));
            bar->setValue(0);
            guide->scroll_to_section(anchor);
            const int at = bar->value();
            QVERIFY2(at > 0, qPrintable(anchor));
            const QTreeWidgetItem* item = guide->contents_tree()->currentItem();
            // The current item must be a subsection, so it needs a parent; a top-level section
            // would be too coarse a mark.
            QVERIFY(item && item->parent());
            const QString within = item->data(0, Qt::UserRole).toString();
            guide->scroll_to_section(within);
            // Going to the enclosing subsection has to land higher up than the inner place. Equal
            // positions would mean that the inner anchor adds nothing.
            QVERIFY2(bar->value() < at, qPrintable(anchor + QStringLiteral(" within ") + within));
            // Its heading opens the view.
            const QRectF heading = doc->documentLayout()->blockBoundingRect(block);
            // The scroll value and the block's top are both measured from the start of the
            // document. One heading height of slack is allowed: with a heading 40 high at 1200,
            // any position from 1160 to 1240 passes.
            QVERIFY(qAbs(heading.top() - at) <= heading.height());
        }
        QCOMPARE(HelpContextCarrier::_context_to_section(QStringLiteral("process_unsubscribes")),
                 QStringLiteral("unsubscribe-requests"));
    }

    void searchFindsTheFirstOccurrenceAndResets() {
        auto guide = shownGuide();
        QVERIFY(guide);
        QTextBrowser* view = guide->content_browser();
        // The expected place is worked out from the plain text, whose indexes match cursor
        // positions here. Ignoring case is part of the rule: typing "smtp" must select "SMTP".
        const qsizetype first = view->document()->toPlainText().indexOf(QLatin1String("smtp"), 0, Qt::CaseInsensitive);
        QVERIFY(first > 0);

        // Keys are sent one by one, so the search runs for "s", "sm", "smt" and "smtp". The final
        // selection must still be the first "smtp" in the guide, whatever the shorter texts hit on
        // the way.
        QTest::keyClicks(guide->search_box(), QStringLiteral("smtp"));
        QCOMPARE(view->textCursor().selectionStart(), int(first));
        QCOMPARE(view->textCursor().selectedText(), QStringLiteral("SMTP"));
        QVERIFY(!guide->search_status()->isVisible());
        const int scrolled = view->verticalScrollBar()->value();

        // Typing on to a text that does not occur keeps the place, marks nothing, and says so.
        QTest::keyClicks(guide->search_box(), QStringLiteral("qqzz"));
        QVERIFY(!view->textCursor().hasSelection());
        QCOMPARE(view->verticalScrollBar()->value(), scrolled);
        QVERIFY(guide->search_status()->isVisible());
        QCOMPARE(guide->search_status()->text(), QStringLiteral("No match found"));
        // The message stands wholly to the left of the box, so showing it covers none of what is
        // being typed.
        QVERIFY(guide->search_status()->geometry().right() < guide->search_box()->geometry().left());

        // Narrowing searches again from the start.
        guide->search_box()->setText(QStringLiteral("Keyboard Shortcuts"));
        const qsizetype shortcuts = view->document()->toPlainText().indexOf(QLatin1String("Keyboard Shortcuts"));
        QCOMPARE(view->textCursor().selectionStart(), int(shortcuts));
        QVERIFY(!guide->search_status()->isVisible());

        // Clearing is tried right after a failed search, so it has to remove the message as well
        // as return the view to the top.
        guide->search_box()->setText(QStringLiteral("qqzz"));
        guide->search_box()->clear();
        QVERIFY(!view->textCursor().hasSelection());
        QCOMPARE(view->verticalScrollBar()->value(), 0);
        QVERIFY(!guide->search_status()->isVisible());
    }

    // Every title of the contents is drawn whole inside the tree: wrapped where it is too long, never cut or
    // pushed behind a sideways scroll bar, at a small, the default and a large font, also one set while open.
    void contentsTitlesWrapInsideTheTree_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("whileOpen");
        QTest::newRow("10 pt") << 10 << false;
        QTest::newRow("16 pt") << 16 << false;
        QTest::newRow("20 pt") << 20 << false;
        QTest::newRow("20 pt set while open") << 20 << true;
    }
    void contentsTitlesWrapInsideTheTree() {
        QFETCH(int, points);
        QFETCH(bool, whileOpen);
        // The size is set either before the guide is built or after it is shown. The second way
        // checks that an open tree wraps its titles again.
        if (!whileOpen)
            get_theme_manager()->apply_font_size(points);
        auto guide = shownGuide();
        QVERIFY(guide);
        if (whileOpen)
            get_theme_manager()->apply_font_size(points);
        QTreeWidget* tree = guide->contents_tree();
        QVERIFY(tree->width() <= 300);
        test::settle_layouts(); // the deferred relayout after a resize
        const QFontMetrics metrics(tree->font());
        // Qt's item views inset text by this style metric plus one pixel on each side. The same
        // margin is used below so that the measured room is what the title really gets.
        const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
        bool wrapped = false;
        for (QTreeWidgetItem* item : allItems(tree)) {
            const QRect rect = tree->visualItemRect(item);
            const QString title = item->text(0);
            QVERIFY2(rect.left() >= 0 && rect.right() < tree->viewport()->width(), qPrintable(title));
            // With a margin of 3, an item 240 wide leaves 240 - 6 = 234 for the text. The height
            // of 10000 is just large enough never to limit the wrapping, so the result shows the
            // height the title needs.
            const int room = rect.width() - 2 * margin;
            const QRect needed = metrics.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, title);
            // The width can still exceed the room when a single word is too long to wrap, and the
            // height when the row was not made tall enough for its lines. Either would cut the
            // title.
            QVERIFY2(needed.width() <= room && needed.height() <= rect.height(), qPrintable(title));
            wrapped = wrapped || needed.height() > metrics.height();
        }
        QVERIFY(!tree->horizontalScrollBar()->isVisible());
        if (points == 20)
            QVERIFY(wrapped); // the case this is about: "Settings & Configuration" does not fit on one line
        // The picture's name holds only the point size, so the row that changes the size while
        // open would overwrite the picture of the plain 20 pt row.
        if (!whileOpen)
            test::save_screenshot(guide.get(), QStringLiteral("user_guide_%1pt").arg(points));
    }

    // The arrow keys in the contents move the guide as clicks do; moving into the tree keeps the place.
    void keyboardInTheContentsMovesTheView() {
        auto guide = shownGuide();
        QVERIFY(guide);
        guide->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(guide.get()));
        QTreeWidget* tree = guide->contents_tree();
        QScrollBar* bar = guide->content_browser()->verticalScrollBar();
        // Records where each anchor lands when reached directly. The key presses below are then
        // compared with these positions.
        QHash<QString, int> at;
        for (const QString& anchor : HelpDialog::anchors()) {
            bar->setValue(0);
            guide->scroll_to_section(anchor);
            at[anchor] = bar->value();
        }
        // If the two places shared a scroll position, the Down key check could pass without the
        // view moving.
        QVERIFY(at[QStringLiteral("reports")] > at[QStringLiteral("metrics")]);

        guide->scroll_to_section(QStringLiteral("metrics"));
        tree->setFocus(Qt::TabFocusReason);
        // Focus arriving in the tree must not count as choosing an item, or tabbing through the
        // window would lose the reader's place.
        QCOMPARE(bar->value(), at[QStringLiteral("metrics")]);
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(tree->currentItem()->data(0, Qt::UserRole).toString(), QStringLiteral("reports"));
        QCOMPARE(bar->value(), at[QStringLiteral("reports")]);
        // Two steps up from "reports" pass "metrics" and reach "simulate-events", so these three
        // have to stay neighbours in the contents.
        QTest::keyClick(tree, Qt::Key_Up);
        QTest::keyClick(tree, Qt::Key_Up);
        QCOMPARE(bar->value(), at[QStringLiteral("simulate-events")]);
        QTest::keyClick(tree, Qt::Key_Home);
        QCOMPARE(bar->value(), at[QStringLiteral("getting-started")]);
    }

    // The guide's page follows the theme on screen, both ways, and its text stands out from it; the PDF keeps the
    // light colours of paper.
    void pageFollowsTheTheme() {
        auto guide = shownGuide();
        QVERIFY(guide);
        // Takes the pixel three in from the bottom right corner of the viewport, where page
        // background is expected and not text. It is called anew each time, as the colour changes
        // during the test.
        const auto pageColour = [&guide] {
            QWidget* page = guide->content_browser()->viewport();
            return QColor(page->grab().toImage().pixel(page->width() - 3, page->height() - 3));
        };
        const QColor white(Qt::white);
        QCOMPARE(pageColour(), white);
        {
            // The dark look lasts as long as this object, so the inner braces decide when it ends;
            // the white page is expected again right after them.
            const test::ScreenTheme dark(test::ScreenLook::DarkLarge);
            // The new colours may arrive through later events, so the check is retried instead of
            // made once. A contrast above 10 against white means a clearly dark page.
            QTRY_VERIFY(vonnel::contrast_ratio(pageColour(), white) > 10);
            const QColor text = guide->content_browser()->document()->begin().charFormat().foreground().color();
            // 4.5 is the contrast that WCAG asks of ordinary text, measured here against the page
            // colour actually drawn.
            QVERIFY2(vonnel::contrast_ratio(text, pageColour()) >= 4.5, qPrintable(text.name()));
        }
        QTRY_COMPARE(pageColour(), white);
        QVERIFY(HelpDialog::guide_html(16).contains(QLatin1String("color: #2c3e50")));
    }

    void fontSizeFollowsSavedChangesOnly() {
        HelpDialog guide;
        HelpDialog second; // the analytics page keeps its own; each follows by itself
        QCOMPARE(guide.font_size(), 16);
        get_theme_manager()->set_font_size(20);
        QCOMPARE(guide.font_size(), 20);
        QCOMPARE(second.font_size(), 20);
        QCOMPARE(guide.content_browser()->font().pointSize(), 20);
        // The size in the HTML comes from the argument, not from a dialog, so the static function
        // can be checked by itself.
        QVERIFY(HelpDialog::guide_html(20).contains(QLatin1String("font-size: 20pt")));
        // A preview applies the size without announcing it.
        get_theme_manager()->apply_font_size(12);
        QCOMPARE(guide.font_size(), 20);
        // Going back to 16 with the announcing call also shows that a dialog still follows after
        // it has ignored a preview.
        get_theme_manager()->set_font_size(16);
        QCOMPARE(guide.font_size(), 16);
    }

    void detachKeepsOneIndependentWindow() {
        QWidget owner;
        auto* guide = new HelpDialog(&owner);
        guide->show();
        QVERIFY(QTest::qWaitForWindowExposed(guide));
        guide->detach_button()->click();
        // Without a parent the window outlives its owner. From here on nothing else deletes it,
        // which is why the test does so at the end; a failure before this point leaves it to the
        // owner.
        QCOMPARE(guide->parentWidget(), nullptr);
        QVERIFY(guide->isVisible());
        QVERIFY(guide->isWindow());
        // With this attribute off, a detached guide does not count when Qt decides whether the
        // last window has closed.
        QVERIFY(!guide->testAttribute(Qt::WA_QuitOnClose));
        QCOMPARE(guide->detach_button()->text(), QStringLiteral("Window Detached"));
        QVERIFY(!guide->detach_button()->isEnabled());
        guide->findChild<QPushButton*>(QString(), Qt::FindChildrenRecursively);
        // There is no accessor for the Close button, so it is found by its text. Closing must only
        // hide the window, since the pointer is used again afterwards.
        for (QPushButton* b : guide->findChildren<QPushButton*>())
            if (b->text() == QLatin1String("Close"))
                b->click();
        QVERIFY(!guide->isVisible());
        delete guide;
    }

    void pdfHasTheTitlePageThenTheGuide() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("guide.pdf"));
        HelpDialog guide;
        // The helper is set up before the export, because the message box is modal and the call
        // would otherwise wait for an answer.
        auto box = test::answerNextBox();
        guide._export_pdf_to(file);
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("PDF Exported"));
        QCOMPARE(box->text, QStringLiteral("User Guide has been saved to:\n") + file);
        // Nothing is left beside it: the file was written to a temporary one and moved into place.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("guide.pdf")});

        const QString text = pdfText(file);
        QVERIFY2(!text.isEmpty(), "pdftotext gave nothing");
        const QStringList pages = text.split(QLatin1Char('\f'));
        // pdftotext ends each page with a form feed, so splitting leaves an empty last entry:
        // three pages give four entries. More than 3 therefore means the title page and at least
        // two more.
        QVERIFY(pages.size() > 3);
        QVERIFY(pages[0].contains(QLatin1String("Non-Profit Vonnel")));
        QVERIFY(pages[0].contains(QLatin1String("User Guide")));
        QVERIFY(pages[0].contains(QLatin1String("Version 1.0")));
        QVERIFY(!pages[0].contains(QLatin1String("Getting Started")));
        QCOMPARE(pages[1].trimmed().section(QLatin1Char('\n'), 0, 0).trimmed(), QStringLiteral("Getting Started"));
        qsizetype at = 0;
        // Long headings wrap at the page's width: compare words, not lines.
        const QString rest = pages.mid(1).join(QLatin1Char(' ')).simplified();
        for (const QString& title : SECTION_TITLES) {
            // The search goes on from the previous hit, so the titles must appear in the order of
            // the contents, not merely somewhere in the PDF.
            const qsizetype found = rest.indexOf(title, at);
            QVERIFY2(found >= 0, qPrintable(title));
            at = found;
        }
        // Only the pages after the first are searched, so the program's name on the title page
        // cannot satisfy this.
        QVERIFY(rest.contains(QLatin1String("Non-Profit Vonnel - User Guide")));
    }

    void pdfToAnUnwritablePathFails() {
        QTemporaryDir dir;
        // A path below a plain file cannot be created, whoever runs the test.
        const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        HelpDialog guide;
        auto box = test::answerNextBox();
        guide._export_pdf_to(blocker + QStringLiteral("/guide.pdf"));
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Export Failed"));
        QVERIFY(box->text.startsWith(QLatin1String("Failed to export PDF:\n")));
        // The fixed opening is 22 characters with its line break, so a longer text proves that a
        // reason follows it.
        QVERIFY(box->text.size() > 22);
    }

    // The guide's table lists what the menus really bind, and none of the shortcuts the program lacks.
    void keyboardTableMatchesTheMenus() {
        // The scheduler is global, so it is reset before the main window is built on the temporary
        // database and again after the window is gone. The inner block makes sure that the window
        // is destroyed before the second reset.
        reset_scheduler_for_testing();
        test::TempDatabase db;
        get_settings_manager()->set_setup_complete(true);
        QString table;
        {
            MainWindow window;
            HelpDialog guide;
            const QString text = guide.content_browser()->document()->toPlainText();
            // The words also occur earlier in the guide, for instance in a search test's reach, so
            // the last occurrence is taken as the start of the table's section.
            table = text.mid(text.lastIndexOf(QLatin1String("Keyboard Shortcuts")));
            for (QAction* menu : window.menuBar()->actions())
                for (QAction* a : menu->menu()->actions())
                    if (!a->shortcut().isEmpty())
                        QVERIFY2(table.contains(a->shortcut().toString(QKeySequence::PortableText)),
                                 qPrintable(a->text()));
        }
        reset_scheduler_for_testing();
        for (const char* absent : {"Ctrl+S", "F5", "Ctrl+F", "Alt+F4"}) {
            // The plus sign has to be escaped for the pattern. The lookahead rejects longer names:
            // "Ctrl+S" does not match inside "Ctrl+Shift+N", because an "h" follows the "S".
            const QRegularExpression token(QRegularExpression::escape(QLatin1String(absent)) +
                                           QStringLiteral("(?![A-Za-z0-9])"));
            QVERIFY2(!table.contains(token), absent);
        }
    }

    void guideNamesNoFeatureTheProgramLacks_data() {
        // Each row is matched as a plain piece of text in any case, so "company" would also be
        // found in a word such as "accompany". Keep that in mind when wording the guide.
        QTest::addColumn<QString>("text");
        QTest::newRow("company tag") << QStringLiteral("company");
        QTest::newRow("date format") << QStringLiteral("date format");
        QTest::newRow("auto-save") << QStringLiteral("auto-save");
        QTest::newRow("custom templates") << QStringLiteral("custom template");
        QTest::newRow("html import") << QStringLiteral("import templates");
        QTest::newRow("test message") << QStringLiteral("test message");
    }
    void guideNamesNoFeatureTheProgramLacks() {
        QFETCH(QString, text);
        HelpDialog guide;
        QVERIFY(!guide.content_browser()->document()->toPlainText().contains(text, Qt::CaseInsensitive));
    }

    void fitsTheScreenAndShowsNoOverlap() {
        auto guide = shownGuide();
        QVERIFY(guide);
        guide->scroll_to_section(QStringLiteral("personalization"));
        // The window has to fit a screen of 1280 by 800 at the default font size that init sets.
        QVERIFY(guide->width() <= 1280 && guide->height() <= 800);
        QCOMPARE(test::overlapping_widgets(guide.get()), QStringList());
        QVERIFY(QFileInfo(test::save_screenshot(guide.get(), QStringLiteral("user_guide"))).size() > 0);
        // The page's colours in the dark theme are pageFollowsTheTheme's; here only its picture.
        get_theme_manager()->apply_theme(ThemeMode::DARK);
        // Lets the theme change reach the widgets before the picture is taken. The theme is
        // shared, so it is handed back to the system setting afterwards.
        QCoreApplication::processEvents();
        test::save_screenshot(guide.get(), QStringLiteral("user_guide_dark"));
        get_theme_manager()->apply_theme(ThemeMode::SYSTEM);
    }
};

// The tests run in the order in which the slots are declared, in a single process, so whatever a
// test leaves in the shared managers is seen by those after it.
QTEST_MAIN(TestHelpDialog)
#include "test_help_dialog.moc"
