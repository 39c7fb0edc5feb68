/*
 * Watches key presses delivered to widgets across the application and, when one matches the
 * action's shortcut inside a dialog other than the guide's, triggers the action and consumes the
 * event, auto-repeats included.
 */
#include "ui/help/dialog_help_key.h"

#include "ui/help/help_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>

namespace vonnel {

DialogHelpKey::DialogHelpKey(QAction* user_guide) : QObject(user_guide), m_action(user_guide) {
    qApp->installEventFilter(this);
}

bool DialogHelpKey::eventFilter(QObject* watched, QEvent* event) {
    // Key events also pass through the QWindow; accepting only widgets keeps one press from
    // counting twice and makes the cast below valid.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (m_action->shortcut().isEmpty() || QKeySequence(key->keyCombination()) != m_action->shortcut())
        return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (!qobject_cast<QDialog*>(window) || qobject_cast<HelpDialog*>(window) || !m_action->isEnabled())
        return false;
    // A held key repeats: the guide opens once.
    if (!key->isAutoRepeat())
        m_action->trigger();
    return true;
}

} // namespace vonnel
