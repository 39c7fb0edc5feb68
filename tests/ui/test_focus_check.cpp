// The keyboard check's rules, each shown on a small dialog that breaks it and on one that keeps it: focus starts on
// the first field, Tab follows the reading order, stops at nothing that is no control, leaves every field, and every
// stop has a name; F1 opens the guide at the dialog's section.
#include "support/focus_check.h"
#include "ui/mixins/help_button_mixin.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// A dialog of the kind each row names: two labelled fields and OK, with one fault or none.
void buildCase(const QString& kind, QDialog* dialog) {
    auto* layout = new QVBoxLayout(dialog);
    QWidget* body = dialog;
    if (kind == QLatin1String("scroll area takes the focus")) {
        auto* area = new QScrollArea(dialog); // Qt gives a scroll area a stop of its own
        area->setWidgetResizable(true);
        body = new QWidget;
        area->setWidget(body);
        layout->addWidget(area);
    }
    auto* form = new QFormLayout;
    if (body != dialog)
        body->setLayout(form);
    else
        layout->addLayout(form);
    // Made in the order they show, as Qt chains them for Tab, or the other way round.
    const bool reversed = kind == QLatin1String("made against the reading order");
    auto* made = new QLineEdit(body);
    auto* next = new QLineEdit(body);
    auto* first = reversed ? next : made;
    auto* second = reversed ? made : next;
    if (kind == QLatin1String("field without a name")) {
        form->addRow(first);
    } else {
        form->addRow(QStringLiteral("Name:"), first);
    }
    form->addRow(QStringLiteral("Email:"), second);
    if (kind == QLatin1String("text box keeps Tab")) {
        auto* notes = new QPlainTextEdit(body);
        form->addRow(QStringLiteral("Notes:"), notes);
    }
    if (kind == QLatin1String("a radio group is one stop")) {
        auto* group = new QGroupBox(QStringLiteral("Send"), body);
        auto* column = new QVBoxLayout(group);
        for (const char* text : {"Now", "Later", "Never"})
            column->addWidget(new QRadioButton(QString::fromLatin1(text), group));
        static_cast<QRadioButton*>(column->itemAt(1)->widget())->setChecked(true);
        form->addRow(group);
    }
    if (kind == QLatin1String("list named only by a buddy label")) {
        auto* caption = new QLabel(QStringLiteral("Addresses:"), body);
        auto* list = new QListWidget(body);
        list->addItem(QStringLiteral("a@example.org"));
        caption->setBuddy(list); // a screen reader does not take a list's name from its buddy
        form->addRow(caption, list);
    }
    if (kind == QLatin1String("text below the fold")) {
        auto* area = new QScrollArea(dialog);
        area->setWidgetResizable(true);
        area->setFocusPolicy(Qt::NoFocus);
        area->setFixedHeight(80);
        auto* text = new QWidget;
        auto* column = new QVBoxLayout(text);
        for (int i = 0; i < 12; ++i)
            column->addWidget(new QLabel(QStringLiteral("Line %1 of what must be read").arg(i), text));
        area->setWidget(text);
        layout->addWidget(area);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    if (kind == QLatin1String("focus starts on a button"))
        buttons->button(QDialogButtonBox::Cancel)->setFocus();
    else
        first->setFocus();
}

class SegmentsDialog : public vonnel::HelpButtonMixin<SegmentsDialog, QDialog> {
public:
    static constexpr const char* HELP_CONTEXT_ID = "segment_editor";
    SegmentsDialog() : HelpButtonMixin(nullptr) { new QLineEdit(this); }
};

} // namespace

class TestFocusCheck : public QObject {
    Q_OBJECT
private slots:
    void rules_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("sound") << QStringLiteral("sound") << QString();
        QTest::newRow("a radio group is one stop") << QStringLiteral("a radio group is one stop") << QString();
        QTest::newRow("scroll area takes the focus")
            << QStringLiteral("scroll area takes the focus") << QStringLiteral("QScrollArea, which is no control");
        QTest::newRow("field without a name")
            << QStringLiteral("field without a name") << QStringLiteral("QLineEdit has no name");
        QTest::newRow("made against the reading order")
            << QStringLiteral("made against the reading order") << QStringLiteral("the reading order goes on to");
        QTest::newRow("focus starts on a button")
            << QStringLiteral("focus starts on a button") << QStringLiteral("focus starts on QPushButton \"Cancel\"");
        QTest::newRow("list named only by a buddy label")
            << QStringLiteral("list named only by a buddy label") << QStringLiteral("QListWidget has no name");
        QTest::newRow("text below the fold")
            << QStringLiteral("text below the fold")
            << QStringLiteral("QLabel \"Line 11 of what must be read\" lies out of sight");
        QTest::newRow("text box keeps Tab")
            << QStringLiteral("text box keeps Tab") << QStringLiteral("Tab does not leave QPlainTextEdit \"Notes:\"");
    }
    void rules() {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        QDialog dialog;
        buildCase(kind, &dialog);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QStringList found = vonnel::test::focus_chain_problems(&dialog);
        if (problem.isEmpty())
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        else
            QVERIFY2(found.join(QLatin1Char('\n')).contains(problem), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // A dialog that carries its context opens its section; one without a context leaves the guide where it was,
    // which is a fault where a section is wanted.
    void help_key() {
        SegmentsDialog carrier;
        carrier.show();
        QVERIFY(QTest::qWaitForWindowExposed(&carrier));
        QCOMPARE(vonnel::test::help_key_problems(&carrier, QStringLiteral("segments")), QStringList());
        carrier.hide();

        QDialog plain;
        new QLineEdit(&plain);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QCOMPARE(vonnel::test::help_key_problems(&plain, QString()), QStringList());
        const QStringList wrong = vonnel::test::help_key_problems(&plain, QStringLiteral("segments"));
        QCOMPARE(wrong.size(), 1);
        QVERIFY2(wrong.first().contains(QLatin1String("not at its section \"segments\"")), qPrintable(wrong.first()));
    }
};

QTEST_MAIN(TestFocusCheck)
#include "test_focus_check.moc"
