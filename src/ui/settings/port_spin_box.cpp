#include "ui/settings/port_spin_box.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace vonnel {

namespace {
constexpr int MIN_PORT = 1;
constexpr int MAX_PORT = 65535;

std::optional<int> portOf(const QString& text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    if (!ok || port < MIN_PORT || port > MAX_PORT)
        return std::nullopt;
    return port;
}
} // namespace

PortSpinBox::PortSpinBox(QWidget* parent) : QSpinBox(parent) {
    setRange(MIN_PORT, MAX_PORT);
    connect(lineEdit(), &QLineEdit::textEdited, this, &PortSpinBox::text_edited);
}

std::optional<int> PortSpinBox::typed_port() const {
    return portOf(lineEdit()->text());
}

QValidator::State PortSpinBox::validate(QString& input, int& pos) const {
    Q_UNUSED(pos);
    // Never Invalid: the box would drop the keystroke, and "70000" would read "7000".
    return portOf(input) ? QValidator::Acceptable : QValidator::Intermediate;
}

void PortSpinBox::focusOutEvent(QFocusEvent* event) {
    if (typed_port()) {
        QSpinBox::focusOutEvent(event);
        return;
    }
    // The base would put the previous port back; the field keeps the text and only loses its cursor.
    QCoreApplication::sendEvent(lineEdit(), event);
    QWidget::focusOutEvent(event);
}

void PortSpinBox::hideEvent(QHideEvent* event) {
    if (typed_port()) {
        QSpinBox::hideEvent(event);
        return;
    }
    QWidget::hideEvent(event);
}

void PortSpinBox::showEvent(QShowEvent* event) {
    // The base writes the last valid port back into the field when it is shown again.
    if (typed_port()) {
        QSpinBox::showEvent(event);
        return;
    }
    QWidget::showEvent(event);
}

void PortSpinBox::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !typed_port()) {
        event->ignore();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

} // namespace vonnel
