#pragma once

#include "services/credential_type.h"
#include "utils/logging.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace vonnel {

class PortSpinBox;

// What the settings page's sections share: the widgets they are built of, their colours and texts, and the
// threads their tests and the export run on.
namespace settings_widgets {

Logger logger();

inline constexpr const char* KEY_PREFIX = "SG.";
inline constexpr const char* COLOUR_WORKING = "#3498db";
inline constexpr const char* COLOUR_SUCCESS = "#27ae60";
inline constexpr const char* COLOUR_WARNING = "#e67e22";
inline constexpr const char* COLOUR_FAILURE = "#e74c3c";
inline constexpr int DEFAULT_SMTP_PORT = 587;
QString sampleSender();
QString hintStyle();

// Tests answer the folder question without a dialog.
std::function<QString(QWidget*)>& folderChooser();

QString keyPrefixMessage(const char* lead);
bool hasBlank(const QString& text);

// Runs worker->run() on a thread of its own. The thread has no parent and deletes itself (and the worker)
// when done, so it may outlive the page; the page hears the result only while it exists.
template <class Worker, class Signal> QThread* startWorker(Worker* worker, Signal signal) {
    auto* thread = new QThread;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &Worker::run);
    QObject::connect(worker, signal, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return thread;
}

QWidget* scrollTab(QWidget* content, QWidget* parent);
QVBoxLayout* tabLayout(QWidget* content);
QLabel* hint(const QString& text, QWidget* parent, const char* name);
QPushButton* button(const QString& text, QWidget* parent, const char* name, bool compact = false);
QLineEdit* lineEdit(QWidget* parent, const char* name, const QString& placeholder = QString());
QSpinBox* spinBox(QWidget* parent, const char* name, int min, int max, int value, const QString& suffix = QString());
PortSpinBox* portBox(QWidget* parent, const char* name, int value);
// Messages carry outside text (host names, paths, server replies): they wrap, inside a long word too.
QLabel* statusLabel(QWidget* parent, const char* name);
// Control characters shown as their visible pictures, so a line break in a name cannot draw a header line.
QString visibleControls(QString text);
// A test button with its status label beside it.
QWidget* testRow(QPushButton* test, QLabel* status, QWidget* parent);
// A masked secret field, named for a screen reader (the form's label names the whole row), with its Show and
// Remove buttons.
QWidget* secretRow(const QString& name, QLineEdit* field, QPushButton* show, QPushButton* remove, QWidget* parent);
void makeShowToggle(QPushButton* show, QLineEdit* field);
// The index of a secret in the page's per-secret arrays.
int slot(CredentialType type);

} // namespace settings_widgets

} // namespace vonnel
