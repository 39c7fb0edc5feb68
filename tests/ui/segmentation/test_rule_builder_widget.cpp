/*
 * Drives a single rule row, the field, operator and value boxes from which a segment rule is put
 * together, and checks what it offers, accepts and hands over. Choosing a field refills the
 * operators, and field and operator together decide whether a text box, a number box or neither is
 * shown. is_valid, problem and get_value then follow the box in use. to_dict turns the row into a
 * stored rule and set_rule goes the other way; the rate test checks both directions. Choices are
 * made by visible label, so changing a label breaks these tests too.
 */
#include "support/repository_assertions.h"
#include "ui/segmentation/rule_builder_widget.h"
#include "ui/segmentation/rule_vocabulary.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

using namespace vonnel;

namespace {

// The labels in display order, so a comparison checks the order as well as the content.
QStringList items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// A label that is not offered fails the test by name. QVERIFY2 returns from this helper only, so
// the calling test runs on after the failure is recorded.
void choose(QComboBox* combo, const QString& label) {
    const int i = combo->findText(label);
    QVERIFY2(i >= 0, qPrintable(label));
    combo->setCurrentIndex(i);
}

// "none", "number" or "text": which value box the row shows.
QString box(const RuleBuilderWidget& row) {
    // isHidden is used because the row is never shown on screen: isVisible would be false for both
    // boxes whatever the row had chosen. "both" is a state no test expects, so it surfaces as a
    // failure.
    if (!row.value_edit()->isHidden())
        return row.value_spin()->isHidden() ? QStringLiteral("text") : QStringLiteral("both");
    return row.value_spin()->isHidden() ? QStringLiteral("none") : QStringLiteral("number");
}

} // namespace

class TestRuleBuilderWidget : public QObject {
    Q_OBJECT
private slots:
    void newRowIsEmailEqualsWithAnEmptyText() {
        RuleBuilderWidget row;
        QCOMPARE(items(row.field_combo()),
                 test::sl({"Email", "Name", "Tags", "Has Consent", "Consent Date", "Created Date", "Updated Date",
                           "Email Domain", "Emails Received", "Total Opens", "Total Clicks", "Open Rate (%)",
                           "Click Rate (%)", "Last Email Date", "Last Open Date", "Last Click Date",
                           "Days Since Engagement"}));
        QCOMPARE(row.operator_combo()->currentText(), QStringLiteral("equals"));
        QCOMPARE(box(row), QStringLiteral("text"));
        QCOMPARE(row.value_edit()->placeholderText(), QStringLiteral("Value..."));
        // Text is required for "equals", so an untouched row is not yet a rule, though to_dict
        // still reports what it shows.
        QVERIFY(!row.is_valid());
        const SegmentRuleRecord r = row.to_dict();
        QCOMPARE(r.field, std::optional<QString>(QStringLiteral("email")));
        QCOMPARE(r.operator_, std::optional<QString>(QStringLiteral("equals")));
        QCOMPARE(r.value, QVariant(QString()));
        // The row does not know its position among other rows and leaves the order unset.
        QVERIFY(!r.order);
    }

    // One field stands for each kind of field; the operators on offer depend on that kind. Tags,
    // for instance, lack "starts with" and "ends with", which the text fields have.
    void operatorGroups_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("operators");
        QTest::newRow("text") << "Email Domain"
                              << test::sl({"equals", "does not equal", "contains", "does not contain", "starts with",
                                           "ends with", "is empty", "is not empty"});
        QTest::newRow("tags") << "Tags"
                              << test::sl({"equals", "does not equal", "contains", "does not contain", "is empty",
                                           "is not empty"});
        QTest::newRow("flag") << "Has Consent" << test::sl({"is true", "is false"});
        QTest::newRow("date") << "Consent Date"
                              << test::sl(
                                     {"is before", "is after", "is within last N days", "is not within last N days"});
        QTest::newRow("number") << "Days Since Engagement"
                                << test::sl({"equals", "does not equal", "is greater than", "is less than",
                                             "is at least", "is at most"});
    }
    void operatorGroups() {
        QFETCH(QString, field);
        QFETCH(QStringList, operators);
        RuleBuilderWidget row;
        choose(row.field_combo(), field);
        QCOMPARE(items(row.operator_combo()), operators);
        // Changing the field leaves the first operator of the new list selected, whatever was
        // selected before.
        QCOMPARE(row.operator_combo()->currentIndex(), 0);
    }

    // The box depends on field and operator together, and validAtOnce tells whether the row is
    // complete before anything is entered. A number box already holds 0 and an operator without a
    // value needs nothing, so both are valid at once; an empty text box is not.
    void valueBoxes_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("validAtOnce");
        QTest::newRow("flag takes none") << "Has Consent"
                                         << "is true"
                                         << "none" << true;
        QTest::newRow("is empty takes none") << "Name"
                                             << "is empty"
                                             << "none" << true;
        QTest::newRow("at least takes a number") << "Total Opens"
                                                 << "is at least"
                                                 << "number" << true;
        // With the next row this shows that the operator alone does not decide: "equals" takes a
        // number for Total Opens but text for Name.
        QTest::newRow("equals on a number field") << "Total Opens"
                                                  << "equals"
                                                  << "number" << true;
        QTest::newRow("equals on text") << "Name"
                                        << "equals"
                                        << "text" << false;
        QTest::newRow("tags contains") << "Tags"
                                       << "contains"
                                       << "text" << false;
        QTest::newRow("before takes text") << "Consent Date"
                                           << "is before"
                                           << "text" << false;
        // Date fields use both boxes: a date is typed as text, a count of days is a number.
        QTest::newRow("last N days takes a number") << "Last Open Date"
                                                    << "is not within last N days"
                                                    << "number" << true;
    }
    void valueBoxes() {
        QFETCH(QString, field);
        QFETCH(QString, op);
        QFETCH(QString, box);
        QFETCH(bool, validAtOnce);
        RuleBuilderWidget row;
        choose(row.field_combo(), field);
        choose(row.operator_combo(), op);
        // The fetched variable box hides the helper function of the same name, so the call needs
        // the leading "::".
        QCOMPARE(::box(row), box);
        QCOMPARE(row.is_valid(), validAtOnce);
        // An operator without a value yields an invalid QVariant, which differs from an empty
        // string or a zero.
        if (box == QLatin1String("none"))
            QVERIFY(!row.get_value().isValid());
        if (box == QLatin1String("number"))
            QCOMPARE(row.get_value(), QVariant::fromValue(qint64(0)));
    }

    void textIsKeptAsTypedAndSurvivesABoxSwitch() {
        RuleBuilderWidget row;
        choose(row.operator_combo(), QStringLiteral("contains"));
        // Surrounding spaces belong to the value and are not trimmed away.
        QTest::keyClicks(row.value_edit(), QStringLiteral("  gmail  "));
        QVERIFY(row.is_valid());
        QCOMPARE(row.get_value(), QVariant(QStringLiteral("  gmail  ")));
        // "is empty" hides the text box but must not clear it, so that going back to "contains"
        // brings the typed text back.
        choose(row.operator_combo(), QStringLiteral("is empty"));
        QCOMPARE(box(row), QStringLiteral("none"));
        choose(row.operator_combo(), QStringLiteral("contains"));
        QCOMPARE(row.value_edit()->text(), QStringLiteral("  gmail  "));
        // Spaces alone count as no value, even though spaces around other text are kept.
        row.value_edit()->setText(QStringLiteral("   "));
        QVERIFY(!row.is_valid());
        QCOMPARE(row.problem(), QStringLiteral("needs a value"));
    }

    void dateTextMustReadAsADate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("date") << "2025-01-31" << true;
        QTest::newRow("date and time") << "2025-01-31T09:00" << true;
        // A time zone is refused even on an otherwise readable date and time.
        QTest::newRow("with zone") << "2025-01-31T09:00Z" << false;
        QTest::newRow("day first") << "31/01/2025" << false;
        QTest::newRow("word") << "yesterday" << false;
    }
    void dateTextMustReadAsADate() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        RuleBuilderWidget row;
        choose(row.field_combo(), QStringLiteral("Created Date"));
        choose(row.operator_combo(), QStringLiteral("is after"));
        row.value_edit()->setText(text);
        QCOMPARE(row.is_valid(), valid);
        // The message quotes the typed text exactly when it is refused, so this one comparison
        // covers both the valid and the invalid rows.
        QCOMPARE(row.problem().contains(text), !valid);
    }

    void setRuleShowsAStoredRule() {
        RuleBuilderWidget row;
        // set_rule takes the stored keys, "tags" and "contains", while the combos show their
        // labels.
        row.set_rule(QStringLiteral("tags"), QStringLiteral("contains"), QStringLiteral("vip"));
        QCOMPARE(row.field_combo()->currentText(), QStringLiteral("Tags"));
        QCOMPARE(row.operator_combo()->currentText(), QStringLiteral("contains"));
        QCOMPARE(row.value_edit()->text(), QStringLiteral("vip"));

        RuleBuilderWidget notOffered;
        // "between" is not among the operators of a number field, so the row falls back to the
        // first one, "equals", instead of showing an empty choice.
        notOffered.set_rule(QStringLiteral("total_opens"), QStringLiteral("between"), QVariantList{1, 5});
        QCOMPARE(notOffered.operator_combo()->currentText(), QStringLiteral("equals"));

        RuleBuilderWidget fraction;
        // The number box holds whole numbers and the fraction is cut off, not rounded: 12.7
        // becomes 12, not 13. This call also passes the field and operator as enum values instead
        // of strings.
        fraction.set_rule(SegmentField::TOTAL_OPENS, SegmentOperator::GREATER_OR_EQUAL, 12.7);
        QCOMPARE(fraction.value_spin()->value(), 12);

        // The same field again restarts at its first operator.
        RuleBuilderWidget again;
        // The field is already Email, so selecting it again emits no index change from the combo.
        // The operator must be reset all the same, or "ends with" would stay for a rule that never
        // had it.
        choose(again.operator_combo(), QStringLiteral("ends with"));
        again.set_rule(QStringLiteral("email"), QStringLiteral("between"));
        QCOMPARE(again.operator_combo()->currentText(), QStringLiteral("equals"));
    }

    // What the user types as a percentage reaches the engine as the fraction it computes, and back.
    void ratesArePercentagesOnScreenAndFractionsInTheRule_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("fraction");
        QTest::newRow("25 %") << 25 << 0.25;
        // Chosen for its rounding: 0.29 * 100 in floating point is 28.999999999999996, which would
        // show as 28 if the fraction were cut off on loading.
        QTest::newRow("29 %") << 29 << 0.29;
        QTest::newRow("0 %") << 0 << 0.0;
        // Rates above 100 % are accepted and not clamped, in both directions.
        QTest::newRow("150 %") << 150 << 1.5;
    }
    void ratesArePercentagesOnScreenAndFractionsInTheRule() {
        QFETCH(int, percent);
        QFETCH(double, fraction);
        RuleBuilderWidget row;
        choose(row.field_combo(), QStringLiteral("Open Rate (%)"));
        choose(row.operator_combo(), QStringLiteral("is at least"));
        row.value_spin()->setValue(percent);
        // The stored rule is read here, not the box: 25 on screen has to leave as 0.25.
        QCOMPARE(row.to_dict().value.toDouble(), fraction);

        RuleBuilderWidget loaded;
        loaded.set_rule(QStringLiteral("open_rate"), QStringLiteral("greater_or_equal"), fraction);
        QCOMPARE(loaded.value_spin()->value(), percent);
        // Other number fields are not scaled.
        RuleBuilderWidget opens;
        // The same number through an unscaled field: 150 opens stay 150 and do not become 1.5.
        opens.set_rule(QStringLiteral("total_opens"), QStringLiteral("greater_or_equal"), percent);
        QCOMPARE(opens.to_dict().value, QVariant::fromValue(qint64(percent)));
    }

    // The trailing underscore keeps the name clear of Qt's signals macro.
    void signals_() {
        RuleBuilderWidget row;
        QSignalSpy changed(&row, &RuleBuilderWidget::changed);
        QSignalSpy remove(&row, &RuleBuilderWidget::remove_requested);
        choose(row.field_combo(), QStringLiteral("Total Opens"));
        // A new field also changes the operators and the value box, so the number of signals is
        // left open here. Clearing the spy then lets the single edit below be counted exactly.
        QVERIFY(!changed.isEmpty());
        changed.clear();
        row.value_spin()->setValue(3);
        QCOMPARE(changed.size(), 1);
        // The row only asks to be removed. It does not delete itself, and its button is still read
        // after the click.
        row.remove_button()->click();
        QCOMPARE(remove.size(), 1);
        QCOMPARE(row.remove_button()->toolTip(), QStringLiteral("Remove this rule"));
        // Without a remove button the accessor returns null, so a caller has to know how the row
        // was built before using it.
        RuleBuilderWidget withoutRemove(nullptr, false);
        QVERIFY(!withoutRemove.remove_button());
    }
};

QTEST_MAIN(TestRuleBuilderWidget)
#include "test_rule_builder_widget.moc"
