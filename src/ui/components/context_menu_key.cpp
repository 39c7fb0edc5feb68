#include "ui/components/context_menu_key.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace vonnel {

namespace {

class ContextMenuKey : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier)
            return false;
        QWidget* focused = QApplication::focusWidget();
        if (!focused || focused != watched || !focused->isEnabled())
            return false;
        // Where the window system puts the Menu key's menu: at the focused widget's cursor, which an item view
        // reports as its current cell.
        const QPoint at = focused->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, focused->mapToGlobal(at), key->modifiers());
        QApplication::sendEvent(focused, &menu);
        return true;
    }
};

} // namespace

void install_context_menu_key() {
    static QPointer<ContextMenuKey> installed;
    if (installed || !qApp)
        return;
    installed = new ContextMenuKey(qApp);
    qApp->installEventFilter(installed);
}

} // namespace vonnel
