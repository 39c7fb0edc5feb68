/*
 * Declares a group box that passes its calls to the inner recurrence widget and repeats that
 * widget's change signal as its own.
 */
#pragma once

#include "ui/scheduling/recurrence_widget.h"

#include <QGroupBox>

namespace vonnel {

// A titled box around one RecurrenceWidget; what the schedule dialog shows.
class RecurrenceWidgetGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit RecurrenceWidgetGroup(const QString& title = QStringLiteral("Recurrence"), QWidget* parent = nullptr,
                                   bool show_description = true);

    RecurrenceType recurrence() const;
    void set_recurrence(RecurrenceType recurrence_type);
    void set_enabled_recurrences(const QList<RecurrenceType>& enabled);
    RecurrenceWidget* recurrence_widget() const { return m_widget; }

signals:
    void recurrence_changed(vonnel::RecurrenceType recurrence);

private:
    // Created in the constructor with the group as parent, so Qt deletes it together with the
    // group.
    RecurrenceWidget* m_widget;
};

} // namespace vonnel
