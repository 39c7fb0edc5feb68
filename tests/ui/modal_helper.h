#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace vonnel::test {

// Runs action on the next modal widget of type T as soon as it is shown (polled from the event loop), so a test
// can answer a dialog or message box that a call under test opens with exec().
// The watch ends with context (a test's own window): a watch that outlived its test would answer the next test's
// dialog, however slow the machine.
template <class T> void onNextModal(std::function<void(T*)> action, int timeoutMs = 5000, QObject* context = qApp) {
    auto* timer = new QTimer(context);
    auto elapsed = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action, elapsed, timeoutMs] {
        *elapsed += 10;
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(w);
        } else if (*elapsed > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Answers the next message box with the given button and hands back its title and text.
struct BoxSeen {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool seen = false;
};

inline std::shared_ptr<BoxSeen> answerNextBox(QMessageBox::StandardButton button = QMessageBox::Ok) {
    auto seen = std::make_shared<BoxSeen>();
    onNextModal<QMessageBox>([seen, button](QMessageBox* box) {
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->format = box->textFormat();
        seen->seen = true;
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->done(button);
    });
    return seen;
}

// Answers an open file dialog with path as the user does, by typing it: selectFile() while the dialog's folder is
// still loading can lose the name to the proposal.
inline void chooseInFileDialog(QFileDialog* dialog, const QString& path) {
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    else
        dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");
}

} // namespace vonnel::test
