/*
 * Shows message boxes in two ways. The named helpers pass through show, which blocks and returns
 * the button pressed, while open returns at once and leaves the box to delete itself.
 */
#include "ui/components/message_box.h"

#include <QApplication>
#include <QCursor>

namespace vonnel {

QMessageBox::StandardButton MessageBox::show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                             const QString& text, QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, title, text, buttons, parent);
    // The default format guesses from the content and would render text that looks like rich text.
    box.setTextFormat(Qt::PlainText);
    // With NoButton the choice of default button is left to Qt.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // A box shown in the middle of waiting database work answers the mouse: no wait cursor over it.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    // Override cursors form a stack: the arrow goes on top of the wait cursor and is taken off
    // after exec, so whoever set the wait cursor can still remove its own.
    if (waiting)
        QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    // exec runs its own event loop until the box closes, so timers and other slots can run before
    // it returns.
    const auto answer = QMessageBox::StandardButton(box.exec());
    if (waiting)
        QApplication::restoreOverrideCursor();
    return answer;
}

void MessageBox::open(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
    // The box must be on the heap because this function returns while it is still showing.
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QMessageBox::StandardButton MessageBox::information(QWidget* parent, const QString& title, const QString& text) {
    return show(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton MessageBox::warning(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) {
    return show(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBox::critical(QWidget* parent, const QString& title, const QString& text) {
    return show(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton MessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton) {
    return show(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

} // namespace vonnel
