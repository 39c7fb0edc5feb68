/*
 * Wraps a RecurrenceWidget in a titled group box and forwards to it, holding no copy of the choice
 * that could drift from it.
 */
#include "ui/scheduling/recurrence_widget_group.h"

#include <QVBoxLayout>

namespace vonnel {

RecurrenceWidgetGroup::RecurrenceWidgetGroup(const QString& title, QWidget* parent, bool show_description)
    : QGroupBox(title, parent) {
    auto* layout = new QVBoxLayout(this);
    m_widget = new RecurrenceWidget(this, show_description);
    layout->addWidget(m_widget);
    // Signal to signal: the group reports exactly when the inner widget does, so set_recurrence
    // stays silent here too.
    connect(m_widget, &RecurrenceWidget::recurrence_changed, this, &RecurrenceWidgetGroup::recurrence_changed);
}

RecurrenceType RecurrenceWidgetGroup::recurrence() const {
    return m_widget->recurrence();
}

void RecurrenceWidgetGroup::set_recurrence(RecurrenceType recurrence_type) {
    m_widget->set_recurrence(recurrence_type);
}

void RecurrenceWidgetGroup::set_enabled_recurrences(const QList<RecurrenceType>& enabled) {
    m_widget->set_enabled_recurrences(enabled);
}

} // namespace vonnel
