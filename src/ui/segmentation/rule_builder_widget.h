#pragma once

#include "models/enums.h"
#include "services/segmentation/segment_rule_record.h"

#include <QString>
#include <QVariant>
#include <QWidget>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vonnel {

// One rule as the user edits it: a field, one of the operators the field offers, and a value box that fits the
// operator (none, whole numbers, or text).
class RuleBuilderWidget : public QWidget {
    Q_OBJECT
public:
    explicit RuleBuilderWidget(QWidget* parent = nullptr, bool show_remove = true);

    std::optional<SegmentField> get_field() const;
    std::optional<SegmentOperator> get_operator() const;
    // What the row shows: nothing, the number box's whole number, or the text exactly as typed.
    QVariant get_value() const;

    // Shows a stored rule. An operator the field does not offer leaves the field's first operator; a stored rate
    // (a fraction) is shown as its percentage.
    void set_rule(const QString& field, const QString& op, const QVariant& value = QVariant());
    void set_rule(SegmentField field, SegmentOperator op, const QVariant& value = QVariant());

    // The rule as the repository and the engine take it: rates as fractions (25 % gives 0.25).
    SegmentRuleRecord to_dict() const;
    // Complete enough to be saved: a field, an operator, and a value when the operator needs one (a date text
    // must read as a date).
    bool is_valid() const;
    // Why the row cannot be saved ("needs a value", ...); empty when it can.
    QString problem() const;
    // "Email contains", for messages about this row.
    QString description() const;

    QComboBox* field_combo() const { return m_fieldCombo; }
    QComboBox* operator_combo() const { return m_operatorCombo; }
    QLineEdit* value_edit() const { return m_valueEdit; }
    QSpinBox* value_spin() const { return m_valueSpin; }
    QPushButton* remove_button() const { return m_removeButton; }

signals:
    void changed();
    void remove_requested();

private:
    enum class ValueBox { None, Number, Text };
    ValueBox valueBox() const;
    void onFieldChanged();
    void onOperatorChanged();

    QComboBox* m_fieldCombo;
    QComboBox* m_operatorCombo;
    QLineEdit* m_valueEdit;
    QSpinBox* m_valueSpin;
    QPushButton* m_removeButton = nullptr;
};

} // namespace vonnel
