#pragma once

#include "models/enums.h"

#include <QList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QRadioButton;

namespace vonnel {

// How often a scheduled campaign is sent: five radio buttons and a sentence describing the choice.
class RecurrenceWidget : public QWidget {
    Q_OBJECT
public:
    explicit RecurrenceWidget(QWidget* parent = nullptr, bool show_description = true);

    RecurrenceType recurrence() const { return m_current; }
    // Checks the choice and shows its description; emits nothing.
    void set_recurrence(RecurrenceType recurrence_type);
    // Enables the listed choices only; the checked one stays checked and current.
    void set_enabled_recurrences(const QList<RecurrenceType>& enabled);

    QRadioButton* button(RecurrenceType type) const;
    // Null without the description.
    QLabel* description_label() const { return m_description; }

    // The sentence shown while a choice is current.
    static QString description_for(RecurrenceType type);

signals:
    void recurrence_changed(vonnel::RecurrenceType recurrence);

private:
    void _on_choice(const QAbstractButton* chosen);
    void _update_description();

    RecurrenceType m_current = RecurrenceType::ONCE;
    bool m_silent = false;         // set_recurrence reports nothing
    bool m_choiceJustMade = false; // the click that follows a new choice is not reported twice
    QButtonGroup* m_group = nullptr;
    QList<QPair<RecurrenceType, QRadioButton*>> m_buttons;
    QLabel* m_description = nullptr;
};

} // namespace vonnel
