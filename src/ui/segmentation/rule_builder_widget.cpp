/*
 * Edits one segment rule as a row of field, operator and value, and converts it to and from its
 * stored form. The field decides which operators are offered; both together decide, through
 * valueBox(), whether a text box, a number box or neither takes the value. Display, reading and
 * checking all ask that one function, so they agree on which box counts. Edits are announced
 * through changed(), which can fire more than once for a single action.
 */
#include "ui/segmentation/rule_builder_widget.h"

#include "models/json_text.h"
#include "services/segmentation/segment_value.h"
#include "ui/segmentation/rule_vocabulary.h"

#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <cmath>
#include <optional>

namespace vonnel {

namespace {

// Limits both the spin box and the clamp in set_rule().
constexpr int MAX_NUMBER = 999999;

// Comparisons and day counts take the number box whatever the field is, while equality does so
// only for a numeric field. The rest fall to the text box; valueBox() has already sorted out the
// operators without a value.
bool usesNumberBox(SegmentOperator op, bool numericField) {
    switch (op) {
    case SegmentOperator::GREATER_THAN:
    case SegmentOperator::LESS_THAN:
    case SegmentOperator::GREATER_OR_EQUAL:
    case SegmentOperator::LESS_OR_EQUAL:
    case SegmentOperator::IN_LAST_DAYS:
    case SegmentOperator::NOT_IN_LAST_DAYS:
        return true;
    case SegmentOperator::EQUALS:
    case SegmentOperator::NOT_EQUALS:
        return numericField;
    default:
        return false;
    }
}

// The user's own way of writing a date, with the year in full: a two-digit year would be read as 19xx.
QString localDateFormat() {
    // "M/d/yy" becomes "M/d/yyyy". A format that already has four letters is left alone, because
    // replacing each "yy" in it would give eight.
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// A date as the locale writes it ("01/12/2026" in Brazil is the first of December), as the stored form.
std::optional<QString> localeDateAsIso(const QString& text) {
    const QDate date = QLocale().toDate(text.trimmed(), localDateFormat());
    // An impossible date such as 31 February, or one half typed, gives nothing.
    if (!date.isValid())
        return std::nullopt;
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

bool takesNoValue(SegmentOperator op) {
    return op == SegmentOperator::IS_EMPTY || op == SegmentOperator::IS_NOT_EMPTY || op == SegmentOperator::IS_TRUE ||
           op == SegmentOperator::IS_FALSE;
}

} // namespace

RuleBuilderWidget::RuleBuilderWidget(QWidget* parent, bool show_remove)
    : QWidget(parent), m_fieldCombo(new QComboBox(this)), m_operatorCombo(new QComboBox(this)),
      m_valueEdit(new QLineEdit(this)), m_valueSpin(new QSpinBox(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_fieldCombo->setMinimumWidth(150);
    m_fieldCombo->setAccessibleName(QStringLiteral("Rule field"));
    m_operatorCombo->setAccessibleName(QStringLiteral("Rule condition"));
    m_valueEdit->setAccessibleName(QStringLiteral("Rule value"));
    m_valueSpin->setAccessibleName(QStringLiteral("Rule value"));
    // The enum's string form is the item data: get_field() parses it back and set_rule() searches
    // for it, so the label can change freely.
    for (const auto& [field, label] : FIELD_DISPLAY_NAMES)
        m_fieldCombo->addItem(label, toString(field));
    layout->addWidget(m_fieldCombo);

    m_operatorCombo->setMinimumWidth(150);
    layout->addWidget(m_operatorCombo);

    m_valueEdit->setPlaceholderText(QStringLiteral("Value..."));
    m_valueEdit->setMinimumWidth(150);
    layout->addWidget(m_valueEdit);

    m_valueSpin->setRange(0, MAX_NUMBER);
    m_valueSpin->setMinimumWidth(100);
    m_valueSpin->hide();
    layout->addWidget(m_valueSpin);

    if (show_remove) {
        m_removeButton = new QPushButton(QStringLiteral("X"), this);
        // No wider than its one letter needs (the style's floor for text buttons is far more).
        m_removeButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_removeButton->setToolTip(QStringLiteral("Remove this rule"));
        m_removeButton->setAccessibleName(m_removeButton->toolTip());
        layout->addWidget(m_removeButton);
        connect(m_removeButton, &QPushButton::clicked, this, &RuleBuilderWidget::remove_requested);
    }
    layout->addStretch();

    // Connected after the field list is filled, so filling it runs no handler. The direct call
    // below then loads the operators of the first field.
    connect(m_fieldCombo, &QComboBox::currentIndexChanged, this, &RuleBuilderWidget::onFieldChanged);
    connect(m_operatorCombo, &QComboBox::currentIndexChanged, this, &RuleBuilderWidget::onOperatorChanged);
    connect(m_valueEdit, &QLineEdit::textChanged, this, &RuleBuilderWidget::changed);
    connect(m_valueSpin, &QSpinBox::valueChanged, this, &RuleBuilderWidget::changed);
    onFieldChanged();
}

std::optional<SegmentField> RuleBuilderWidget::get_field() const {
    if (m_fieldCombo->currentIndex() < 0)
        return std::nullopt;
    return enumFromString<SegmentField>(m_fieldCombo->currentData().toString());
}

std::optional<SegmentOperator> RuleBuilderWidget::get_operator() const {
    if (m_operatorCombo->currentIndex() < 0)
        return std::nullopt;
    return enumFromString<SegmentOperator>(m_operatorCombo->currentData().toString());
}

// A missing field counts as not numeric, so equality then uses the text box.
RuleBuilderWidget::ValueBox RuleBuilderWidget::valueBox() const {
    const auto op = get_operator();
    if (!op || takesNoValue(*op))
        return ValueBox::None;
    const auto field = get_field();
    return usesNumberBox(*op, field && is_numeric_field(*field)) ? ValueBox::Number : ValueBox::Text;
}

void RuleBuilderWidget::onFieldChanged() {
    const auto field = get_field();
    if (!field)
        return;
    {
        // clear() and the first addItem() both change the index and would run onOperatorChanged()
        // on a half-built list. It is called once after the block instead.
        const QSignalBlocker block(m_operatorCombo);
        m_operatorCombo->clear();
        // at() has no fallback, so each field offered in the combo needs an entry in
        // FIELD_OPERATORS.
        for (SegmentOperator op : FIELD_OPERATORS.at(*field))
            m_operatorCombo->addItem(operator_display_name(op), toString(op));
        m_operatorCombo->setCurrentIndex(0);
    }
    onOperatorChanged();
    emit changed();
}

void RuleBuilderWidget::onOperatorChanged() {
    if (!get_operator())
        return;
    const ValueBox box = valueBox();
    // A hidden box keeps its contents for when it is shown again.
    m_valueEdit->setVisible(box == ValueBox::Text);
    m_valueSpin->setVisible(box == ValueBox::Number);
    emit changed();
}

QVariant RuleBuilderWidget::get_value() const {
    switch (valueBox()) {
    case ValueBox::None:
        return {};
    case ValueBox::Number:
        // For a rate field this is still the percentage as shown; to_dict() makes the fraction.
        return QVariant::fromValue(qint64(m_valueSpin->value()));
    case ValueBox::Text: {
        // Text is returned as typed, except for BEFORE and AFTER: what is not ISO already is tried
        // as a locale date, so "31.01.2025" under a German locale becomes "2025-01-31". If neither
        // reading fits, the raw text goes back and problem() reports it.
        const QString text = m_valueEdit->text();
        if (const auto op = get_operator();
            op && (*op == SegmentOperator::BEFORE || *op == SegmentOperator::AFTER) && !parse_naive_iso_datetime(text))
            if (const std::optional<QString> iso = localeDateAsIso(text))
                return *iso;
        return text;
    }
    }
    return {};
}

// The order matters: the field fills the operator list, the operator then picks the value box, and
// only after that can the value be scaled correctly. An unknown field or operator leaves its combo
// as it stands at that point.
void RuleBuilderWidget::set_rule(const QString& field, const QString& op, const QVariant& value) {
    const int fieldRow = m_fieldCombo->findData(field);
    // Setting the index a combo already has emits nothing, so the operators are reset by a direct
    // call.
    if (fieldRow >= 0 && fieldRow == m_fieldCombo->currentIndex())
        onFieldChanged(); // the list starts again at the field's first operator
    else if (fieldRow >= 0)
        m_fieldCombo->setCurrentIndex(fieldRow);
    const int opRow = m_operatorCombo->findData(op);
    if (opRow >= 0)
        m_operatorCombo->setCurrentIndex(opRow);
    // Without a value both boxes keep what they held.
    if (!value.isValid() || value.isNull())
        return;
    if (is_number(value)) {
        double number = value.toDouble();
        const auto f = get_field();
        if (f && is_rate_field(*f) && valueBox() == ValueBox::Number)
            // Stored as a fraction, shown as a percentage; rounding first keeps 0.29 from showing as 28.
            number = std::round(number * 100.0 * 1e6) / 1e6;
        // The box takes whole numbers: a rate of 0.125 becomes 12.5 and shows 12, -5 shows 0 and
        // 2000000 shows 999999. The clamp comes before the cast because converting a double
        // outside int's range is undefined.
        const double whole = std::trunc(number);
        m_valueSpin->setValue(int(std::clamp(whole, 0.0, double(MAX_NUMBER))));
    } else {
        m_valueEdit->setText(SegmentValue::fromVariant(value).textForm().value_or(value.toString()));
    }
}

void RuleBuilderWidget::set_rule(SegmentField field, SegmentOperator op, const QVariant& value) {
    set_rule(toString(field), toString(op), value);
}

SegmentRuleRecord RuleBuilderWidget::to_dict() const {
    SegmentRuleRecord record;
    if (auto f = get_field())
        record.field = toString(*f);
    if (auto o = get_operator())
        record.operator_ = toString(*o);
    record.value = get_value();
    // Reverses the scaling in set_rule(): 29 in the box is stored as 0.29. Other values stay as
    // get_value() gave them.
    const auto f = get_field();
    if (f && is_rate_field(*f) && valueBox() == ValueBox::Number)
        record.value = double(m_valueSpin->value()) / 100.0;
    return record;
}

// An empty result means the rule is complete, which is_valid() relies on. A number box needs no
// check, as its range already limits it.
QString RuleBuilderWidget::problem() const {
    const auto op = get_operator();
    if (!get_field() || !op)
        return QStringLiteral("has no field or operator");
    if (valueBox() != ValueBox::Text)
        return {};
    const QString text = m_valueEdit->text();
    if (text.trimmed().isEmpty())
        return QStringLiteral("needs a value");
    // Accepts the same two date forms that get_value() can hand on. The two-argument arg() fills
    // both places in one pass, so a "%1" in the typed text stays as typed.
    if ((*op == SegmentOperator::BEFORE || *op == SegmentOperator::AFTER) && !parse_naive_iso_datetime(text) &&
        !localeDateAsIso(text))
        return QStringLiteral("needs a date such as 2025-01-31, %1 or 2025-01-31T09:00 (UTC, without a zone), not '%2'")
            .arg(QLocale().toString(QDate(2025, 1, 31), localDateFormat()), text);
    return {};
}

bool RuleBuilderWidget::is_valid() const {
    return problem().isEmpty();
}

// Made of the visible labels, not the stored names, and leaves the value out.
QString RuleBuilderWidget::description() const {
    return m_fieldCombo->currentText() + QLatin1Char(' ') + m_operatorCombo->currentText();
}

} // namespace vonnel
