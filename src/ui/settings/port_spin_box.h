#pragma once

#include <QSpinBox>
#include <optional>

namespace vonnel {

// A port field (1 to 65535) that keeps what is typed: no keystroke is refused, and text that is no port
// stays as typed when the focus moves or the page is hidden, so that Save finds it and says so instead of
// quietly keeping the previous number. The arrows and the wheel step from the last valid port.
class PortSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit PortSpinBox(QWidget* parent = nullptr);

    // The typed port, or nothing when the text is not a whole number from 1 to 65535.
    std::optional<int> typed_port() const;

signals:
    // The user changed the text, a port or not.
    void text_edited();

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace vonnel
