#pragma once

#include <QMessageBox>

namespace vonnel {

// Message boxes whose text is shown as plain text: addresses, names and error texts come from outside and
// must never be taken for markup.
class MessageBox {
public:
    static QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text);
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text);
    static QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton);
    static QMessageBox::StandardButton show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton);
    // Opens an OK box without blocking and deletes it once closed, so the parent keeps handling its signals.
    static void open(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text);
};

} // namespace vonnel
