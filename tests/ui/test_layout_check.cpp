// The layout check's rules, each shown on a widget that breaks it and one that keeps it: input fields lower than
// their text, widgets reaching outside a parent that cannot scroll to them, shortened tab titles, fields narrower
// than their text, dialogs opened smaller than their content while the screen has room, disabled controls drawn
// as enabled ones, texts that do not follow the chosen size, texts (a table's cells, selected or not, and a field's
// placeholder among them) and indicators that do not stand out, and cards of a row that do not share their top.
#include "support/layout_check.h"
#include "ui/analytics/metric_card.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/window_sizing.h"

#include <QtTest>
#include <QtWidgets>

using vonnel::test::ScreenLook;

namespace {

const QString LONG_TEXT = QStringLiteral("Neighbours gathered to share the first harvest.");

// A widget of each kind, placed by hand in a 700x300 window (no layout) or laid out, as the row needs.
void buildCase(const QString& kind, QWidget* window) {
    if (kind.startsWith(QLatin1String("label"))) {
        auto* frame = new QFrame(window);
        frame->setGeometry(10, 10, 200, 100);
        auto* label = new QLabel(QStringLiteral("Bring your bike"), frame);
        label->setGeometry(kind.endsWith(QLatin1String("past its frame")) ? 150 : 10, 10, 100, 20);
        return;
    }
    if (kind.startsWith(QLatin1String("button in a scroll area"))) {
        auto* area = new QScrollArea(window);
        area->setGeometry(10, 10, 200, 100);
        auto* content = new QWidget;
        content->resize(180, 300);
        auto* button = new QPushButton(QStringLiteral("Select All"), content);
        button->setGeometry(10, 250, 120, 30);
        if (kind.endsWith(QLatin1String("without a bar")))
            area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidget(content);
        return;
    }
    if (kind.startsWith(QLatin1String("rows in a box held at"))) {
        // A list of rows 40 px apart in a box of a fixed height, as tag chips are: a fold through a row cuts it
        // wherever the box is scrolled to at first.
        auto* area = new QScrollArea(window);
        area->setMaximumHeight(kind.endsWith(QLatin1String("between rows")) ? 120 : 100);
        area->setGeometry(10, 10, 200, area->maximumHeight());
        auto* content = new QWidget;
        content->resize(180, 400);
        for (int row = 0; row < 10; ++row) {
            auto* button = new QPushButton(QStringLiteral("volunteer-group-%1").arg(row), content);
            button->setGeometry(10, row * 40, 150, 30);
        }
        area->setWidget(content);
        return;
    }
    if (kind.startsWith(QLatin1String("field past its scroll area's content"))) {
        // The content is as high as the viewport, so there is nothing to scroll, yet its field sits lower.
        auto* area = new QScrollArea(window);
        area->setGeometry(10, 10, 200, 100);
        area->setWidgetResizable(true);
        auto* content = new QWidget;
        auto* field = new QLineEdit(QStringLiteral("volunteer"), content);
        field->setGeometry(10, kind.endsWith(QLatin1String("inside")) ? 10 : 80, 120, 30);
        area->setWidget(content);
        return;
    }
    auto* layout = new QVBoxLayout(window);
    if (kind.startsWith(QLatin1String("tabs"))) {
        auto* row = new QHBoxLayout;
        auto* tabs = new QTabWidget(window);
        for (const char* title : {"1. Choose Template", "2. Campaign Details", "3. Select Recipients"})
            tabs->addTab(new QWidget(tabs), QString::fromLatin1(title));
        row->addWidget(tabs);
        if (kind.endsWith(QLatin1String("squeezed")))
            tabs->setFixedWidth(tabs->tabBar()->sizeHint().width() / 2);
        layout->addLayout(row);
    } else if (kind.startsWith(QLatin1String("spin box"))) {
        auto* row = new QHBoxLayout;
        auto* spin = new QSpinBox(window);
        spin->setRange(0, 2000);
        spin->setSpecialValueText(QStringLiteral("Auto"));
        spin->setStyleSheet(QStringLiteral("QSpinBox { padding: 6px; }"));
        if (kind.endsWith(QLatin1String("at a fixed 50 px")))
            spin->setFixedWidth(50);
        row->addWidget(spin);
        row->addStretch();
        layout->addLayout(row);
    } else if (kind.startsWith(QLatin1String("line edit")) || kind.startsWith(QLatin1String("combo box"))) {
        QWidget* field = nullptr;
        const QString text = kind.contains(QLatin1String("short")) ? QStringLiteral("587") : LONG_TEXT;
        if (kind.startsWith(QLatin1String("line edit"))) {
            auto* edit = new QLineEdit(text, window);
            edit->setCursorPosition(0);
            field = edit;
        } else {
            auto* combo = new QComboBox(window);
            combo->addItem(text);
            field = combo;
        }
        auto* row = new QHBoxLayout;
        if (kind.endsWith(QLatin1String("42 px wide")))
            field->setFixedWidth(42);
        row->addWidget(field);
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addStretch();
}

QWidget* newField(const QString& kind, QWidget* parent) {
    if (kind == QLatin1String("line edit"))
        return new QLineEdit(QStringLiteral("Winter appeal"), parent);
    if (kind == QLatin1String("combo box"))
        return new QComboBox(parent);
    if (kind == QLatin1String("editable combo box")) {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        return combo;
    }
    if (kind == QLatin1String("spin box"))
        return new QSpinBox(parent);
    if (kind == QLatin1String("date and time"))
        return new QDateTimeEdit(parent);
    if (kind == QLatin1String("text box"))
        return new QTextEdit(QStringLiteral("Members who signed up at the fair"), parent);
    return new QPlainTextEdit(QStringLiteral("Members who signed up at the fair"), parent);
}

// Paints every cell's text in one pale grey whatever the model says, as a delegate of a view's own may.
class PaleDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->fillRect(option.rect, option.palette.base());
        painter->setPen(QColor(QStringLiteral("#d0d0d0")));
        painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
    }
};

// Texts no widget owns: the cells of a table and the placeholder of an empty field.
QWidget* newDrawnText(const QString& kind, QWidget* parent) {
    if (kind.contains(QLatin1String("placeholder"))) {
        auto* field = new QLineEdit(parent);
        field->setPlaceholderText(QStringLiteral("Search by email or name..."));
        if (kind.contains(QLatin1String("faint"))) {
            QPalette faint = field->palette();
            faint.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 60));
            field->setPalette(faint);
        }
        return field;
    }
    if (kind.contains(QLatin1String("sheet's selection"))) {
        // A sheet that colours the selected item itself, as the main window's navigation does.
        auto* list = new QListWidget(parent);
        list->addItems({QStringLiteral("Subscribers"), QStringLiteral("Campaigns")});
        list->setStyleSheet(QStringLiteral("QListWidget::item:selected { background-color: #3498db; color: white; }"));
        list->setCurrentRow(0);
        return list;
    }
    auto* table = new QTableWidget(2, 2, parent);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            table->setItem(row, column, new QTableWidgetItem(QStringLiteral("Draft %1").arg(row)));
    if (kind.contains(QLatin1String("selected row"))) {
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->selectRow(0);
    }
    if (kind.contains(QLatin1String("pale selected cell"))) {
        table->setCurrentCell(0, 0);
        QPalette pale = table->palette();
        pale.setColor(QPalette::Highlight, QColor(QStringLiteral("#3498db"))); // white on it is 3.2:1
        table->setPalette(pale);
    }
    if (kind.contains(QLatin1String("grey status")))
        table->item(1, 1)->setForeground(QColor(QStringLiteral("#808080"))); // under 4.5:1 on either theme
    if (kind.contains(QLatin1String("delegate")))
        table->setItemDelegateForColumn(0, new PaleDelegate(table));
    return table;
}

} // namespace

class TestLayoutCheck : public QObject {
    Q_OBJECT
private slots:
    void input_field_lower_than_its_text_is_cut_data() {
        QTest::addColumn<QString>("kind");
        // 0: the height the layout gives it.
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("styleSheet");
        QTest::addColumn<bool>("cut");
        const QStringList kinds = {QStringLiteral("line edit"),          QStringLiteral("combo box"),
                                   QStringLiteral("editable combo box"), QStringLiteral("spin box"),
                                   QStringLiteral("date and time"),      QStringLiteral("text box"),
                                   QStringLiteral("plain text box")};
        for (const QString& kind : kinds) {
            QTest::newRow(qPrintable(kind + QStringLiteral(", as laid out"))) << kind << 0 << QString() << false;
            QTest::newRow(qPrintable(kind + QStringLiteral(", 12 px high"))) << kind << 12 << QString() << true;
        }
        // Padding a theme adds needs room too; a fixed height taken from the plain field cuts the text.
        QTest::newRow("padded line edit at the plain height")
            << QStringLiteral("line edit") << -1 << QStringLiteral("QLineEdit { padding: 8px; }") << true;
        QTest::newRow("padded line edit as laid out")
            << QStringLiteral("line edit") << 0 << QStringLiteral("QLineEdit { padding: 8px; }") << false;
        QTest::newRow("16 pt line edit at the plain height")
            << QStringLiteral("line edit") << -1 << QStringLiteral("QLineEdit { font-size: 16pt; }") << true;
    }

    // Expected: empty when the widget is seen whole, else what the one problem reported says.
    void widget_that_cannot_be_seen_whole_is_cut_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("label inside its frame") << QStringLiteral("label inside its frame") << QString();
        QTest::newRow("label reaching past its frame")
            << QStringLiteral("label past its frame") << QStringLiteral("is cut by QFrame: 50 px past the right");
        QTest::newRow("button below the fold of a scroll area")
            << QStringLiteral("button in a scroll area") << QString();
        QTest::newRow("button below the fold of a scroll area without a bar")
            << QStringLiteral("button in a scroll area without a bar")
            << QStringLiteral("is cut by the viewport of QScrollArea");
        QTest::newRow("rows in a box held at its height, the fold between rows")
            << QStringLiteral("rows in a box held at its height, between rows") << QString();
        QTest::newRow("rows in a box held at its height, the fold through a row")
            << QStringLiteral("rows in a box held at its height, through a row")
            << QStringLiteral("is cut at the fold of the viewport of QScrollArea, held at 100 px high");
        QTest::newRow("field inside its scroll area's content")
            << QStringLiteral("field past its scroll area's content, inside") << QString();
        QTest::newRow("field past its scroll area's content")
            << QStringLiteral("field past its scroll area's content") << QStringLiteral("px past the bottom");
        QTest::newRow("tab titles with room") << QStringLiteral("tabs") << QString();
        QTest::newRow("tab titles squeezed")
            << QStringLiteral("tabs squeezed") << QStringLiteral("cuts its tab titles");
        QTest::newRow("spin box as laid out") << QStringLiteral("spin box") << QString();
        QTest::newRow("spin box at a fixed 50 px")
            << QStringLiteral("spin box at a fixed 50 px") << QStringLiteral("px wide of the");
        QTest::newRow("line edit as laid out") << QStringLiteral("line edit") << QString();
        QTest::newRow("line edit 42 px wide")
            << QStringLiteral("line edit 42 px wide") << QStringLiteral("px for a text that needs");
        QTest::newRow("line edit with a short text 42 px wide")
            << QStringLiteral("line edit short 42 px wide") << QString();
        QTest::newRow("combo box as laid out") << QStringLiteral("combo box") << QString();
        QTest::newRow("combo box 42 px wide")
            << QStringLiteral("combo box 42 px wide") << QStringLiteral("px for a text that needs");
    }

    void widget_that_cannot_be_seen_whole_is_cut() {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QWidget window;
        window.resize(700, 300);
        buildCase(kind, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QStringList problems = vonnel::test::layout_problems(&window);
        if (expected.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems.first().contains(expected), qPrintable(problems.first()));
        }
    }

    // A dialog whose groups sit in a scrolling column, as long forms have them: opened as Qt opens a window (at
    // most two thirds of the screen high) it hides groups below the fold of a screen that has room for them.
    void dialog_opens_at_its_content_size_data() {
        QTest::addColumn<int>("groups");
        QTest::addColumn<bool>("fitted");
        QTest::addColumn<bool>("heldLow");
        QTest::addColumn<bool>("complaint");
        QTest::newRow("long form as Qt opens it") << 14 << false << false << true;
        QTest::newRow("long form fitted to its content") << 14 << true << false << false;
        QTest::newRow("form longer than the screen, fitted") << 40 << true << false << false;
        QTest::newRow("short form as Qt opens it") << 2 << false << false << false;
        QTest::newRow("scroll area held at its maximum height") << 14 << true << true << false;
    }

    void dialog_opens_at_its_content_size() {
        QFETCH(int, groups);
        QFETCH(bool, fitted);
        QFETCH(bool, heldLow);
        QFETCH(bool, complaint);
        QDialog dialog;
        auto* outer = new QVBoxLayout(&dialog);
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        outer->addWidget(vonnel::scroll_body(body, &dialog), 1);
        for (int i = 0; i < groups; ++i) {
            auto* group = new QGroupBox(QStringLiteral("Group %1").arg(i + 1), &dialog);
            auto* form = new QFormLayout(group);
            form->addRow(QStringLiteral("Delimiter:"), new QComboBox(group));
            column->addWidget(group);
        }
        if (heldLow)
            dialog.findChild<QScrollArea*>()->setMaximumHeight(200);
        outer->addWidget(new QPushButton(QStringLiteral("Export"), &dialog));
        if (fitted)
            vonnel::size_to_screen(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.height() <= (vonnel::test::DEFAULT_SCREEN - vonnel::test::WINDOW_FRAME).height());

        const QStringList problems = vonnel::test::opening_size_problems(&dialog);
        QVERIFY2(problems.isEmpty() != complaint, qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Disabled controls are drawn differently from enabled ones: by the style, by a style sheet with a rule for
    // them, and by both themes' sheets; a style sheet that colours a control in every state draws it as enabled.
    void disabled_control_looks_disabled_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("styleSheet");
        QTest::addColumn<ScreenLook>("look");
        QTest::addColumn<bool>("looksEnabled");
        const QString coloured =
            QStringLiteral("QPushButton { background-color: #3498db; color: white; border: none; padding: 8px; }");
        QTest::newRow("button, system style") << QStringLiteral("button") << QString() << ScreenLook::Light << false;
        QTest::newRow("button coloured in every state")
            << QStringLiteral("button") << coloured << ScreenLook::Light << true;
        QTest::newRow("button coloured with a rule for disabled")
            << QStringLiteral("button")
            << coloured + QStringLiteral(" QPushButton:disabled { background-color: #bdc3c7; color: #7f8c8d; }")
            << ScreenLook::Light << false;
        QTest::newRow("field coloured in every state")
            << QStringLiteral("line edit")
            << QStringLiteral("QLineEdit { background-color: white; color: #2c3e50; border: 1px solid #bdc3c7; }")
            << ScreenLook::Light << true;
        for (const char* kind : {"button", "line edit", "combo box", "spin box", "check box", "field in a group"})
            for (ScreenLook look : {ScreenLook::LightSmall, ScreenLook::DarkLarge})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2 theme")
                                   .arg(QLatin1String(kind), look == ScreenLook::DarkLarge ? QStringLiteral("dark")
                                                                                           : QStringLiteral("light"))))
                    << QString::fromLatin1(kind) << QString() << look << false;
    }

    void disabled_control_looks_disabled() {
        QFETCH(QString, kind);
        QFETCH(QString, styleSheet);
        QFETCH(ScreenLook, look);
        QFETCH(bool, looksEnabled);
        vonnel::test::ScreenTheme theme(look);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QWidget* control = nullptr;
        QWidget* disabled = nullptr;
        if (kind == QLatin1String("button")) {
            control = new QPushButton(QStringLiteral("Send Now"), &window);
        } else if (kind == QLatin1String("line edit")) {
            control = new QLineEdit(QStringLiteral("Winter appeal"), &window);
        } else if (kind == QLatin1String("combo box")) {
            auto* combo = new QComboBox(&window);
            combo->addItem(QStringLiteral("Select a segment..."));
            control = combo;
        } else if (kind == QLatin1String("spin box")) {
            control = new QSpinBox(&window);
        } else if (kind == QLatin1String("check box")) {
            control = new QCheckBox(QStringLiteral("Include header row"), &window);
        } else {
            // Disabled through its group, as the form's fields are while a choice is off.
            auto* group = new QGroupBox(QStringLiteral("Segment"), &window);
            auto* inner = new QVBoxLayout(group);
            inner->addWidget(new QLineEdit(QStringLiteral("Winter appeal"), group));
            control = group;
            disabled = group;
        }
        control->setStyleSheet(styleSheet);
        (disabled ? disabled : control)->setEnabled(false);
        layout->addWidget(control);
        layout->addStretch();
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QStringList problems = vonnel::test::disabled_look_problems(&window);
        QCOMPARE(problems.size(), looksEnabled ? 1 : 0);
        if (looksEnabled)
            QVERIFY2(problems.first().endsWith(QLatin1String("looks enabled although it is disabled")),
                     qPrintable(problems.first()));
        // The check leaves the controls as it found them.
        QVERIFY(!control->isEnabled());
    }

    // Text follows the chosen size: one set in pixels or in fixed points is found at 20 pt, a ratio to the base
    // text is not, however small it was asked to be.
    void text_that_ignores_the_chosen_size_is_found_data() {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<bool>("found");
        QTest::newRow("pixels") << QStringLiteral("color: #666; font-size: 11px;") << true;
        QTest::newRow("fixed points") << QStringLiteral("font-size: 9pt;") << true;
        QTest::newRow("a ratio to the base text") << QStringLiteral("color: #666; font-size: 0.85em;") << false;
        QTest::newRow("a ratio below the smallest") << QStringLiteral("font-size: 0.5em;") << false;
        QTest::newRow("the base text") << QString() << false;
    }
    void text_that_ignores_the_chosen_size_is_found() {
        QFETCH(QString, sheet);
        QFETCH(bool, found);
        const vonnel::test::ScreenTheme theme(ScreenLook::LightHuge);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* hint = new QLabel(QStringLiteral("Leave blank to use the Reply-To address."), &window);
        vonnel::set_themed_style_sheet(hint, sheet);
        layout->addWidget(hint);
        auto* box = new QCheckBox(QStringLiteral("Include header row"), &window);
        layout->addWidget(box);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList problems = vonnel::test::small_text_problems(&window);
        QCOMPARE(problems.size(), found ? 1 : 0);
        if (found)
            QVERIFY2(problems.first().startsWith(QLatin1String("QLabel")), qPrintable(problems.first()));
    }

    // Texts and the marks of check boxes and radio buttons stand out from what is behind them, in both themes: a
    // grey hint on the dark window does not, nor an indicator the base style frames a shade off the window.
    void texts_and_indicators_that_do_not_stand_out_are_found_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<ScreenLook>("look");
        QTest::addColumn<QString>("found");
        for (ScreenLook look : {ScreenLook::Light, ScreenLook::DarkLarge}) {
            const QString theme = look == ScreenLook::Light ? QStringLiteral(", light") : QStringLiteral(", dark");
            QTest::newRow(qPrintable(QStringLiteral("check box, application style") + theme))
                << QStringLiteral("check box") << look << QString();
            QTest::newRow(qPrintable(QStringLiteral("radio button, application style") + theme))
                << QStringLiteral("radio button") << look << QString();
            QTest::newRow(qPrintable(QStringLiteral("check box, base style") + theme))
                << QStringLiteral("base check box") << look << QStringLiteral("the indicator of");
            QTest::newRow(qPrintable(QStringLiteral("radio button, base style") + theme))
                << QStringLiteral("base radio button") << look << QStringLiteral("the indicator of");
            QTest::newRow(qPrintable(QStringLiteral("hint through the themed sheet") + theme))
                << QStringLiteral("themed hint") << look << QString();
            QTest::newRow(qPrintable(QStringLiteral("table cells in the theme's text") + theme))
                << QStringLiteral("table") << look << QString();
            QTest::newRow(qPrintable(QStringLiteral("placeholder in the theme's colour") + theme))
                << QStringLiteral("placeholder") << look << QString();
            QTest::newRow(qPrintable(QStringLiteral("a model's grey for a cell") + theme))
                << QStringLiteral("table with a grey status") << look << QStringLiteral("row 1 column 1");
            QTest::newRow(qPrintable(QStringLiteral("a row selected in the theme's colours") + theme))
                << QStringLiteral("table with a selected row") << look << QString();
            QTest::newRow(qPrintable(QStringLiteral("white on a pale selection") + theme))
                << QStringLiteral("table with a pale selected cell") << look
                << QStringLiteral("row 0 column 0 (\"Draft 0\", selected)");
            QTest::newRow(qPrintable(QStringLiteral("white on a sheet's pale selection") + theme))
                << QStringLiteral("list with a sheet's selection") << look
                << QStringLiteral("row 0 column 0 (\"Subscribers\", selected)");
        }
        QTest::newRow("cells a delegate paints pale")
            << QStringLiteral("table with a pale delegate") << ScreenLook::Light << QStringLiteral("row 0 column 0");
        QTest::newRow("faint placeholder")
            << QStringLiteral("faint placeholder") << ScreenLook::Light << QStringLiteral("the placeholder");
        QTest::newRow("grey hint on the dark window")
            << QStringLiteral("hint") << ScreenLook::DarkLarge << QStringLiteral("is hard to read");
        QTest::newRow("light text on the light window")
            << QStringLiteral("pale text") << ScreenLook::Light << QStringLiteral("is hard to read");
    }
    void texts_and_indicators_that_do_not_stand_out_are_found() {
        QFETCH(QString, kind);
        QFETCH(ScreenLook, look);
        QFETCH(QString, found);
        const vonnel::test::ScreenTheme theme(look);
        // Outlives the window that uses it.
        const std::unique_ptr<QStyle> base(QStyleFactory::create(QStringLiteral("Fusion")));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QWidget* shown = nullptr;
        if (kind.contains(QLatin1String("table")) || kind.contains(QLatin1String("list")) ||
            kind.contains(QLatin1String("placeholder")))
            shown = newDrawnText(kind, &window);
        else if (kind.endsWith(QLatin1String("check box")))
            shown = new QCheckBox(QStringLiteral("Enable inbox scanning"), &window);
        else if (kind.endsWith(QLatin1String("radio button")))
            shown = new QRadioButton(QStringLiteral("Monthly"), &window);
        else
            shown = new QLabel(QStringLiteral("Leave blank to use the Reply-To address."), &window);
        if (kind.startsWith(QLatin1String("base ")))
            shown->setStyle(base.get());
        if (kind == QLatin1String("hint"))
            shown->setStyleSheet(QStringLiteral("color: #666;"));
        else if (kind == QLatin1String("themed hint"))
            vonnel::set_themed_style_sheet(shown, QStringLiteral("color: #666;"));
        if (kind == QLatin1String("pale text")) {
            QPalette pale = shown->palette();
            pale.setColor(QPalette::WindowText, QColor(QStringLiteral("#bbbbbb")));
            shown->setPalette(pale);
        }
        layout->addWidget(shown);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        vonnel::test::settle_layouts();
        const QStringList problems = vonnel::test::contrast_problems(&window, window.grab().toImage());
        if (found.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems.first().contains(found), qPrintable(problems.first()));
        }
    }

    // A dialog whose "Monthly" choice shows a tall group, as the Schedule dialog's recurrences do: left to Qt's own
    // sizing it grows past the screen and stays grown after "Once"; held on the screen without a scroll area it
    // squeezes the days; sized by the window rule with its body in a scroll area it stays on the screen with
    // its buttons whole, every day can be scrolled to, and it goes back to its size.
    void choices_keep_the_window_on_the_screen_data() {
        QTest::addColumn<bool>("sized");
        QTest::addColumn<bool>("scrolls");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Qt's sizing, no scroll area") << false << false << QStringLiteral("larger than");
        QTest::newRow("Qt's sizing in a scroll area") << false << true << QStringLiteral("after choosing");
        QTest::newRow("sized to the screen, no scroll area") << true << false << QStringLiteral("squeezed");
        QTest::newRow("sized to the screen in a scroll area") << true << true << QString();
    }
    void choices_keep_the_window_on_the_screen() {
        QFETCH(bool, sized);
        QFETCH(bool, scrolls);
        QFETCH(QString, expected);
        QDialog dialog;
        auto* outer = new QVBoxLayout(&dialog);
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        auto* once = new QRadioButton(QStringLiteral("Once"), body);
        auto* monthly = new QRadioButton(QStringLiteral("Monthly"), body);
        once->setChecked(true);
        layout->addWidget(once);
        layout->addWidget(monthly);
        auto* days = new QGroupBox(QStringLiteral("Days"), body);
        auto* grid = new QGridLayout(days);
        for (int day = 0; day < 40; ++day)
            grid->addWidget(new QCheckBox(QString::number(day + 1), days), day, 0);
        days->hide();
        layout->addWidget(days);
        QObject::connect(monthly, &QRadioButton::toggled, days, &QWidget::setVisible);
        if (scrolls) {
            // Qt's own scroll area asks for at most 24 lines, so the days' group grows the dialog by that.
            auto* area = sized ? vonnel::scroll_body(body, &dialog) : new QScrollArea(&dialog);
            if (!sized) {
                area->setWidgetResizable(true);
                area->setWidget(body);
                area->setMinimumHeight(300);
            }
            outer->addWidget(area, 1);
        } else {
            outer->addWidget(body);
        }
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        outer->addWidget(buttons);
        if (sized)
            vonnel::size_to_screen(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (!sized && scrolls)
            // Grown by its content's minimum, as a window with an explicit minimum is.
            QObject::connect(monthly, &QRadioButton::toggled, &dialog, [&dialog](bool on) {
                if (on)
                    dialog.resize(dialog.width(), dialog.height() + 200);
            });

        QStringList problems = vonnel::test::choice_problems(&dialog);
        // With "Monthly" shown, every check box can be scrolled to whole.
        monthly->click();
        vonnel::test::settle_layouts();
        problems << vonnel::test::layout_problems(&dialog);
        once->click();
        if (expected.isEmpty())
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        else
            QVERIFY2(problems.join(QLatin1Char('\n')).contains(expected), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(once->isChecked());
    }

    // Shrunk as far as it lets itself be, a window sized by the rule still shows every text whole or lets it be
    // scrolled to whole: Qt's own least size for a window leaves out the lines a wrapped text takes at that width,
    // and Qt's scroll area shrinks below its tallest control. A control taller than the screen cannot be whole; the
    // window's least size still stays on the screen.
    void smallest_size_keeps_every_text_whole_data() {
        QTest::addColumn<bool>("sized");
        QTest::addColumn<int>("tallest");
        QTest::addColumn<bool>("cut");
        QTest::newRow("Qt's least size") << false << 0 << true;
        QTest::newRow("the rule's least size") << true << 0 << false;
        QTest::newRow("the rule's least size, a control taller than the screen") << true << 1500 << true;
    }
    void smallest_size_keeps_every_text_whole() {
        QFETCH(bool, sized);
        QFETCH(int, tallest);
        QFETCH(bool, cut);
        const QString paragraph = QStringLiteral("Campaigns scheduled while the program was closed wait here for a "
                                                 "decision: send each one now, cancel it or decide later.");
        QDialog dialog;
        auto* outer = new QVBoxLayout(&dialog);
        auto* note = new QLabel(paragraph, &dialog);
        note->setWordWrap(true);
        outer->addWidget(note);
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        auto* explanation = new QLabel(paragraph + QLatin1Char(' ') + paragraph, body);
        explanation->setWordWrap(true);
        column->addWidget(explanation);
        for (int i = 0; i < 12; ++i)
            column->addWidget(new QLineEdit(QStringLiteral("Field %1").arg(i), body));
        if (tallest) {
            auto* box = new QPlainTextEdit(body);
            box->setMinimumHeight(tallest);
            column->addWidget(box);
        }
        if (sized) {
            outer->addWidget(vonnel::scroll_body(body, &dialog), 1);
        } else {
            auto* area = new QScrollArea(&dialog);
            area->setWidgetResizable(true);
            area->setWidget(body);
            outer->addWidget(area, 1);
        }
        outer->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog));
        if (sized)
            vonnel::size_to_screen(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        vonnel::test::settle_layouts();
        dialog.resize(dialog.minimumSize());
        vonnel::test::settle_layouts();
        const QStringList problems = vonnel::test::layout_problems(&dialog);
        QVERIFY2(problems.isEmpty() != cut, qPrintable(problems.join(QLatin1Char('\n'))));
        const QSize room = vonnel::test::DEFAULT_SCREEN - vonnel::test::WINDOW_FRAME;
        QVERIFY2(dialog.width() <= room.width() && dialog.height() <= room.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(dialog.width()).arg(dialog.height())));
    }

    // A page whose content is wider than the window gave it scrolls sideways; sized by the window rule it is never
    // narrower than its content where the screen has room, and only a page wider than the screen still scrolls.
    void sideways_scrolling_while_the_screen_has_room_data() {
        QTest::addColumn<int>("contentWidth");
        QTest::addColumn<bool>("sized");
        QTest::addColumn<bool>("complaint");
        QTest::newRow("900 px content in a 600 px window") << 900 << false << true;
        QTest::newRow("900 px content, window sized to it") << 900 << true << false;
        QTest::newRow("2000 px content, window as wide as the screen") << 2000 << true << false;
        QTest::newRow("500 px content in a 600 px window") << 500 << false << false;
    }
    // Cards side by side start on one line, the shorter one beside a card whose subtitle wraps included; one held at
    // its own height sits centred in the row, lower.
    void cards_of_a_row_share_their_top_data() {
        QTest::addColumn<bool>("heldAtItsHeight");
        QTest::addColumn<bool>("complaint");
        QTest::newRow("cards as they are") << false << false;
        QTest::newRow("the short card held at its own height") << true << true;
    }
    void cards_of_a_row_share_their_top() {
        QFETCH(bool, heldAtItsHeight);
        QFETCH(bool, complaint);
        QWidget window;
        auto* grid = new QGridLayout(&window);
        grid->addWidget(new vonnel::MetricCard(QStringLiteral("Total Subscribers"), QStringLiteral("1,234"),
                                               QStringLiteral("All subscribers, with or without consent, and the "
                                                              "ones who left after the spring appeal or the "
                                                              "winter gala in the old town hall")),
                        0, 0);
        auto* shorter = new vonnel::MetricCard(QStringLiteral("Emails Sent"), QStringLiteral("0"),
                                               QStringLiteral("In selected period"));
        if (heldAtItsHeight)
            shorter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        grid->addWidget(shorter, 0, 1);
        window.resize(400, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        vonnel::test::settle_layouts();
        const QStringList problems = vonnel::test::card_row_problems(&window);
        QVERIFY2(problems.isEmpty() != complaint, qPrintable(problems.join(QLatin1Char('\n'))));
        if (complaint)
            QVERIFY2(problems.first().contains(QLatin1String("\"Emails Sent\" sits")), qPrintable(problems.first()));
    }

    void sideways_scrolling_while_the_screen_has_room() {
        QFETCH(int, contentWidth);
        QFETCH(bool, sized);
        QFETCH(bool, complaint);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* body = new QWidget;
        body->setMinimumSize(contentWidth, 200);
        if (sized) {
            layout->addWidget(vonnel::scroll_body(body, &window));
            vonnel::size_to_screen(&window);
        } else {
            // Qt's own scroll area, which lets the window be narrower than what it holds.
            auto* area = new QScrollArea(&window);
            area->setWidgetResizable(true);
            area->setWidget(body);
            layout->addWidget(area);
            window.resize(600, 400);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        vonnel::test::settle_layouts();
        const QStringList problems = vonnel::test::sideways_scroll_problems(&window);
        QVERIFY2(problems.isEmpty() != complaint, qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(window.width() + vonnel::test::WINDOW_FRAME.width() <= vonnel::test::DEFAULT_SCREEN.width());
    }

    void input_field_lower_than_its_text_is_cut() {
        QFETCH(QString, kind);
        QFETCH(int, height);
        QFETCH(QString, styleSheet);
        QFETCH(bool, cut);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QWidget* field = newField(kind, &window);
        field->setStyleSheet(styleSheet);
        if (height == -1)
            height = QLineEdit().sizeHint().height();
        if (height > 0)
            field->setFixedHeight(height);
        layout->addWidget(field);
        layout->addStretch();
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QStringList problems = vonnel::test::layout_problems(&window);
        QCOMPARE(problems.size(), cut ? 1 : 0);
        if (cut)
            QVERIFY2(problems.first().endsWith(QStringLiteral("is cut: %1 px high").arg(height)),
                     qPrintable(problems.first()));
    }
};

QTEST_MAIN(TestLayoutCheck)
#include "test_layout_check.moc"
