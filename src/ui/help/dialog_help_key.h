#pragma once

#include <QObject>

class QAction;

namespace vonnel {

// F1 in a dialog. The main window's User Guide shortcut fires only while the main window is the active window,
// and a modal dialog blocks the main window's shortcuts besides; installed on the application, this filter
// triggers the action when its key is pressed in any other dialog, so the guide opens at the section of that
// dialog's help context. The guide's own window is left alone.
class DialogHelpKey : public QObject {
    Q_OBJECT
public:
    // The filter lives as long as the action.
    explicit DialogHelpKey(QAction* user_guide);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* m_action;
};

} // namespace vonnel
