#include "support/wheel_events.h"

#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

// Declared a friend of QCoreApplication for sending events as the windowing system does.
bool qt_sendSpontaneousEvent(QObject* receiver, QEvent* event) {
    return QCoreApplication::sendSpontaneousEvent(receiver, event);
}

namespace vonnel::test {

bool turn_wheel(QWidget* widget, QPoint pos, int notches) {
    // The innermost widget under the pointer receives it first, as from the window.
    QWidget* window = widget->window();
    const QPoint inWindow = widget->mapTo(window, pos);
    QWidget* target = window->childAt(inWindow);
    if (!target)
        target = window;
    const QPointF local = target->mapFrom(window, inWindow);
    const QPointF global = window->mapToGlobal(inWindow);
    QWheelEvent event(local, global, QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    qt_sendSpontaneousEvent(target, &event);
    return event.isAccepted();
}

} // namespace vonnel::test
