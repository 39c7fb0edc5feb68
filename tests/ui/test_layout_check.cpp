// The layout check's rule for input fields: a field lower than its text, frame and padding need is cut, one
// the layout gives its room is not, and the line edit a combo box or spin box holds is left to its owner.
#include "support/layout_check.h"

#include <QtTest>
#include <QtWidgets>

namespace {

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
