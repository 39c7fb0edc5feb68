/*
 * Checks the template gallery in its newer and older forms, along with the cards and the tooltip.
 * A gallery made without arguments starts with 13 cards; filters change what cards() returns,
 * while the chosen template is kept apart from the cards and outlives them. Many tests compare
 * what the gallery reports with what its grid and labels really hold. Those that depend on
 * geometry or focus show the window and wait until it is exposed, since sizes and focus are not
 * settled before that.
 */
#include "support/layout_check.h"
#include "templates/builtin_templates.h"
#include "ui/campaigns/template_card.h"
#include "ui/campaigns/template_gallery.h"
#include "ui/widgets/template_card.h"
#include "ui/widgets/template_gallery_widget.h"
#include "ui/widgets/template_preview_tooltip.h"
#include "vonnel_paths.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Names come in the order of cards(), so comparing this list checks the order as well as the
// choice.
QStringList shownNames(const TemplateGalleryWidget& gallery) {
    QStringList names;
    for (TemplateCard* card : gallery.cards())
        names.append(card->get_template().name);
    return names;
}

// Counts columns from the items in place. QGridLayout::columnCount() does not shrink after a
// column has been used, so it would still say 3 after a move down to 2. Positions start at 0,
// hence the + 1, and an empty grid gives 0.
int gridColumns(QGridLayout* grid) {
    int columns = 0;
    for (int i = 0; i < grid->count(); ++i) {
        int row = 0, column = 0, rs = 0, cs = 0;
        grid->getItemPosition(i, &row, &column, &rs, &cs);
        columns = std::max(columns, column + 1);
    }
    return columns;
}

// Gives nullptr when the filter leaves no card of that name, which the tests also use to check
// that a card is gone.
TemplateCard* cardNamed(const TemplateGalleryWidget& gallery, const QString& name) {
    for (TemplateCard* card : gallery.cards())
        if (card->get_template().name == name)
            return card;
    return nullptr;
}

} // namespace

class TestTemplateGalleryWidget : public QObject {
    Q_OBJECT
private slots:
    void columns_follow_the_width_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // The rows stand on both sides of each step: a second column comes at 500 and a third at
        // 730.
        QTest::newRow("499") << 499 << 1;
        QTest::newRow("500") << 500 << 2;
        QTest::newRow("729") << 729 << 2;
        QTest::newRow("730") << 730 << 3;
    }
    void columns_follow_the_width() {
        QFETCH(int, width);
        QFETCH(int, columns);
        TemplateGalleryWidget gallery;
        gallery.resize(width, 600);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        // The reported number and the real placement are checked apart, so one cannot change
        // without the other.
        QCOMPARE(gallery.column_count(), columns);
        QCOMPARE(gridColumns(gallery.grid()), columns);
        QCOMPARE(int(gallery.cards().size()), 13);
    }

    // Narrowed, the same cards move into fewer columns at once, none standing past the gallery's edge; nothing is
    // built again later.
    void narrowing_moves_the_cards_at_once() {
        TemplateGalleryWidget gallery;
        gallery.resize(800, 600);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        QTRY_COMPARE(gridColumns(gallery.grid()), 3);
        // The pointers are kept to show at the end that these are the same card objects in the
        // same order, not new ones with equal contents.
        const std::vector<TemplateCard*> before = gallery.cards();
        // 520 lies between the steps at 500 and 730, so two columns are expected.
        gallery.resize(520, 600);
        // Delivers the events already posted without waiting for any timer, so a move put off by a
        // delay would fail the next check.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(gridColumns(gallery.grid()), 2);
        // Makes the layout work out its geometry now; the holder's width could otherwise still be
        // the one from before the resize.
        gallery.grid()->activate();
        QWidget* holder = gallery.grid()->parentWidget();
        QVERIFY2(holder->width() <= holder->parentWidget()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(holder->width()).arg(holder->parentWidget()->width())));
        QTest::qWait(200); // longer than a rebuild after a resize would wait
        QVERIFY(gallery.cards() == before);
    }

    // Too narrow for the whole filter bar, the category half goes below the search half rather than squeezing
    // the field and the list down to their first letters.
    void filter_bar_stacks_where_it_does_not_fit_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("stacked");
        QTest::newRow("wide") << 900 << false;
        QTest::newRow("narrow") << 460 << true;
    }
    void filter_bar_stacks_where_it_does_not_fit() {
        QFETCH(int, width);
        QFETCH(bool, stacked);
        TemplateGalleryWidget gallery;
        gallery.resize(width, 600);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        // A window grows to its minimum size when asked for less. If that minimum rose above 460,
        // the narrow row would no longer test a narrow gallery, and this line would tell.
        QCOMPARE(gallery.width(), width);
        QLineEdit* search = gallery.search_edit();
        QComboBox* category = gallery.category_combo();
        // Serves both rows: the category list must start at or below the bottom of the search
        // field when stacked, and must not when there is room side by side.
        QCOMPARE(category->geometry().top() >= search->geometry().bottom(), stacked);
        // The size hint is the least width accepted for the field and the list, whichever way the
        // bar is laid out.
        QVERIFY(search->width() >= search->sizeHint().width());
        QVERIFY(category->width() >= category->sizeHint().width());
        QVERIFY(gallery.count_label()->geometry().right() <= gallery.width());
        QCOMPARE(test::overlapping_widgets(&gallery), QStringList());
    }

    void search_and_category_narrow_the_cards_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("count");
        // The spaces around the word and its capitals must not matter. Update - General lacks the
        // word in its name, so it can only be found through its other text.
        QTest::newRow("search matches descriptions too")
            << S("  ANNOUNCEMENT ") << S("All Categories")
            << QStringList{S("Announcement - Standard"), S("Announcement - Urgent"), S("Update - General")}
            << S("3 templates");
        QTest::newRow("one category, one template")
            << S("") << S("Announcement") << QStringList{S("Announcement - Standard")} << S("1 template");
        // This template is filed under the alert category despite its name, which is why the
        // Announcement row above finds one card and not two.
        QTest::newRow("urgent is an alert")
            << S("") << S("Alert/Urgent") << QStringList{S("Announcement - Urgent")} << S("1 template");
        // Both filters have to hold for a card to stay.
        QTest::newRow("both filters") << S("year") << S("Donation Appeal") << QStringList{S("Appeal - Year-End Giving")}
                                      << S("1 template");
        QTest::newRow("no match") << S("zzz-nothing") << S("All Categories") << QStringList{} << S("0 templates");
    }
    void search_and_category_narrow_the_cards() {
        QFETCH(QString, search);
        QFETCH(QString, category);
        QFETCH(QStringList, names);
        QFETCH(QString, count);
        TemplateGalleryWidget gallery;
        gallery.category_combo()->setCurrentText(category);
        gallery.set_search_text(search);
        // Typing filters once, 300 ms after the last keystroke.
        QTRY_COMPARE(shownNames(gallery), names);
        QCOMPARE(gallery.count_label()->text(), count);
    }

    void selection_survives_filtering() {
        TemplateGalleryWidget gallery;
        QSignalSpy selected(&gallery, &TemplateGalleryWidget::template_selected);
        QVERIFY(gallery.select_template_by_name(S("Event - Invitation")));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(gallery.selection_label()->text(), S("Selected: Event - Invitation"));
        QVERIFY(gallery.use_button()->isEnabled());

        gallery.set_category_filter(TemplateCategory::NEWSLETTER);
        // The card is gone from the list, yet the selection and the use button stay as they were.
        QVERIFY(!cardNamed(gallery, S("Event - Invitation")));
        QCOMPARE(gallery.get_selected_template()->name, S("Event - Invitation"));
        QVERIFY(gallery.use_button()->isEnabled());
        // A hidden card cannot be chosen by name, and the selection stays.
        QVERIFY(!gallery.select_template_by_name(S("Blank - Minimal")));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(gallery.get_selected_template()->name, S("Event - Invitation"));

        gallery.set_category_filter(std::nullopt);
        QVERIFY(cardNamed(gallery, S("Event - Invitation"))->is_selected());
        // Counts the marks over the whole gallery: the selected card must be marked again when it
        // comes back, and no other card with it.
        int marked = 0;
        for (TemplateCard* card : gallery.cards())
            marked += card->is_selected() ? 1 : 0;
        QCOMPARE(marked, 1);
    }

    void double_click_and_use_confirm_eye_only_previews() {
        TemplateGalleryWidget gallery;
        gallery.resize(800, 600);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        QSignalSpy selected(&gallery, &TemplateGalleryWidget::template_selected);
        QSignalSpy confirmed(&gallery, &TemplateGalleryWidget::template_confirmed);
        QSignalSpy previewed(&gallery, &TemplateGalleryWidget::preview_requested);
        TemplateCard* card = cardNamed(gallery, S("Welcome - New Subscriber"));
        QVERIFY(card);
        // Previewing must neither choose nor confirm, so the selection is still empty and the use
        // button still off.
        card->preview_button()->click();
        QCOMPARE(previewed.size(), 1);
        QCOMPARE(selected.size(), 0);
        QVERIFY(!gallery.get_selected_template());
        QVERIFY(!gallery.use_button()->isEnabled());

        // A simulated double click also sends the plain press and release before it, so the card
        // may report being selected more than once. The confirmation has to come exactly once.
        QTest::mouseDClick(card, Qt::LeftButton);
        QVERIFY(selected.size() >= 1);
        QCOMPARE(confirmed.size(), 1);
        // The first index is the emission, the second its argument, which travels in a QVariant.
        QCOMPARE(confirmed[0][0].value<BuiltinTemplate>().name, S("Welcome - New Subscriber"));
        // Confirms the selection the double click left behind, without another click on the card.
        gallery.use_button()->click();
        QCOMPARE(confirmed.size(), 2);
        gallery.clear_selection();
        QCOMPARE(gallery.selection_label()->text(), S("No template selected"));
        QVERIFY(!gallery.use_button()->isEnabled());
    }

    // Each card is a stop named after its template, its Preview button the next stop named the same way; Space
    // chooses, Return takes.
    void cards_are_named_tab_stops() {
        TemplateGalleryWidget gallery;
        gallery.resize(800, 600);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        QSignalSpy confirmed(&gallery, &TemplateGalleryWidget::template_confirmed);
        // Built from cards(), two entries for each card, so the walk follows the order shown,
        // whatever templates there are.
        QStringList expected;
        for (TemplateCard* card : gallery.cards())
            expected << S("Template: %1").arg(card->get_template().name)
                     << S("Preview %1").arg(card->get_template().name);
        QVERIFY(expected.size() >= 2);
        gallery.cards().front()->setFocus();
        // Focus arrives only once the window is active, which can be later than the setFocus()
        // call.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(gallery.cards().front()));
        QStringList walked;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // The name is read before Tab is pressed, so the walk starts with the first card
            // itself and the last Tab only leaves the final button.
            walked << QApplication::focusWidget()->accessibleName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(walked, expected);

        TemplateCard* card = cardNamed(gallery, S("Welcome - New Subscriber"));
        card->setFocus();
        QTest::keyClick(card, Qt::Key_Space);
        QCOMPARE(gallery.get_selected_template()->name, S("Welcome - New Subscriber"));
        QVERIFY(card->is_selected());
        // Space has chosen the card but taken nothing; the Return below brings the one
        // confirmation.
        QCOMPARE(confirmed.size(), 0);
        QTest::keyClick(card, Qt::Key_Return);
        QCOMPARE(confirmed.size(), 1);
    }

    void card_texts_are_cut() {
        // The subject has 53 characters, of which 40 stay, followed by three dots. The leading
        // label is added on top and does not count.
        QCOMPARE(TemplateCard::subject_text(S("{{organization_name}} Newsletter - {{month}} {{year}}")),
                 S("Subject: {{organization_name}} Newsletter - {{mon..."));
        const QString hundred(100, QLatin1Char('d'));
        // The limit is 100 with the dots included: 100 characters pass untouched, while 101 are
        // cut to 97 plus three dots.
        QCOMPARE(TemplateCard::description_text(hundred), hundred);
        QCOMPARE(TemplateCard::description_text(hundred + S("e")), QString(97, QLatin1Char('d')) + S("..."));
        QCOMPARE(category_badge_text(TemplateCategory::THANK_YOU), S("Thank You"));
        QCOMPARE(category_color(TemplateCategory::ALERT), S("#00bcd4"));
    }

    // A card's description and subject keep to their few lines however long they are, the rest shortened with
    // "…" and each whole in its tooltip: a long description does not make a card taller, so two rows of cards
    // fit where the gallery has room for them at every text size.
    void card_texts_keep_to_their_lines() {
        // Both cards start from the same built-in template and differ only in description and
        // subject, so any difference in height comes from those two texts.
        BuiltinTemplate brief = builtin_templates().front();
        brief.description = S("A short note");
        BuiltinTemplate wordy = brief;
        wordy.description = S("A long description of what the template holds, which takes many more lines than "
                              "a card can give");
        wordy.subject_template = S("{{organization_name}} Newsletter - {{month}} {{year}}");
        TemplateCard shortCard(brief);
        TemplateCard longCard(wordy);
        const int width = 240;
        for (TemplateCard* card : {&shortCard, &longCard}) {
            // Gives the card the height it asks for at this width, as a layout would.
            card->resize(width, card->heightForWidth(width));
            card->show();
            QVERIFY(QTest::qWaitForWindowExposed(card));
        }
        auto* description = longCard.findChild<QLabel*>(S("cardDescription"));
        QVERIFY(description);
        const int line = description->fontMetrics().lineSpacing();
        // The long description may cost at most one more line than the short one.
        QVERIFY2(longCard.heightForWidth(width) <= shortCard.heightForWidth(width) + line,
                 qPrintable(QStringLiteral("%1 px against %2 px")
                                .arg(longCard.heightForWidth(width))
                                .arg(shortCard.heightForWidth(width))));
        // These words close the long description, so finding them shows that the tooltip has the
        // text to its end.
        QVERIFY2(description->toolTip().contains(S("more lines than a card can give")),
                 qPrintable(description->toolTip()));
        auto* subject = longCard.findChild<QLabel*>(S("cardSubject"));
        QVERIFY(subject);
        // One line of text with 2 pixels to spare; a second line would go well past that.
        QVERIFY2(subject->height() <= subject->fontMetrics().lineSpacing() + 2, qPrintable(subject->text()));
        QVERIFY(subject->toolTip().contains(S("Subject:")));
    }

    void the_tooltip_is_a_plain_tooltip_window() {
        TemplatePreviewTooltip tip;
        QCOMPARE(tip.windowType(), Qt::ToolTip);
        // Plain text shows any markup in a template as typed instead of rendering it.
        QCOMPARE(tip.textFormat(), Qt::PlainText);
    }

    void an_empty_list_gives_an_empty_gallery() {
        // An empty list passed in is taken as it is and not replaced by the built-in templates.
        TemplateGalleryWidget gallery(std::vector<BuiltinTemplate>{});
        QVERIFY(gallery.cards().empty());
        QCOMPARE(gallery.count_label()->text(), S("0 templates"));
    }

    void older_gallery_keeps_three_columns_and_its_filter() {
        campaigns::TemplateGallery gallery;
        // At 300 pixels the newer gallery would drop to one column; this one keeps three at any
        // width tested here.
        gallery.resize(300, 400);
        QCOMPARE(int(gallery.cards().size()), 13);
        QCOMPARE(gridColumns(gallery.grid()), 3);
        int row = 0, column = 0, rs = 0, cs = 0;
        // The last of 13 items has index 12, and 12 / 3 puts it at the start of row 4, counted
        // from 0.
        gallery.grid()->getItemPosition(12, &row, &column, &rs, &cs);
        QCOMPARE(row, 4);
        gallery.category_combo()->setCurrentText(S("Newsletter"));
        // This gallery filters at once, so the count is read without waiting.
        QCOMPARE(int(gallery.cards().size()), 2);
        QVERIFY(!gallery.select_template_by_name(S("Blank - Minimal")));
        gallery.category_combo()->setCurrentText(S("All Templates"));
        QSignalSpy selected(&gallery, &campaigns::TemplateGallery::template_selected);
        QVERIFY(gallery.select_template_by_name(S("Blank - Minimal")));
        QCOMPARE(selected.size(), 1);
        gallery.category_combo()->setCurrentText(S("Donation Appeal"));
        // The chosen template is not in this category, but filtering does not drop it.
        QCOMPARE(gallery.get_selected_template()->name, S("Blank - Minimal"));
        gallery.category_combo()->setCurrentText(S("All Templates"));
        int marked = 0;
        for (campaigns::TemplateCard* card : gallery.cards())
            marked += card->is_selected() ? 1 : 0;
        QCOMPARE(marked, 1);
        // The limit here is 80 characters without the dots, so 81 become 80 plus three. The newer
        // card counts the dots within its 100.
        QCOMPARE(campaigns::TemplateCard::description_text(QString(81, QLatin1Char('x'))),
                 QString(80, QLatin1Char('x')) + S("..."));
    }

    void screenshot() {
        TemplateGalleryWidget gallery;
        gallery.resize(760, 700);
        // Chosen before the window is shown, so the picture has a marked card in it.
        gallery.select_template_by_name(S("Newsletter - Modern"));
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        // 760 is past the step at 730. Waiting for the third column keeps the overlap check and
        // the picture from catching a layout still in motion.
        QTRY_COMPARE(gridColumns(gallery.grid()), 3);
        test::settle_layouts();
        QCOMPARE(test::overlapping_widgets(&gallery), QStringList());
        QVERIFY(gallery.grab().save(S(VONNEL_BINARY_DIR "/template_gallery.png")));
    }
};

QTEST_MAIN(TestTemplateGalleryWidget)
#include "test_template_gallery_widget.moc"
