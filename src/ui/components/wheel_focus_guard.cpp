#include "ui/components/wheel_focus_guard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>

namespace vonnel {

namespace {

bool guarded(const QObject* object) {
    return qobject_cast<const QAbstractSpinBox*>(object) || qobject_cast<const QComboBox*>(object);
}

class WheelFocusGuard : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Polish:
            // The wheel would otherwise give the field the focus before it sees the turn.
            if (guarded(watched)) {
                auto* widget = static_cast<QWidget*>(watched);
                if (widget->focusPolicy() == Qt::WheelFocus)
                    widget->setFocusPolicy(Qt::StrongFocus);
            }
            break;
        case QEvent::Wheel:
            if (guarded(watched) && !static_cast<QWidget*>(watched)->hasFocus()) {
                // Ignored and handled: the application hands the turn on to the parents, a scroll area among them.
                event->ignore();
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

void install_wheel_focus_guard(QApplication* app) {
    static QPointer<QObject> installed;
    if (!app || installed)
        return;
    installed = new WheelFocusGuard(app);
    app->installEventFilter(installed);
}

} // namespace vonnel
