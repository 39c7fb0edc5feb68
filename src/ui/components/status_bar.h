#pragma once

#include <QStatusBar>

class QLabel;

namespace vonnel {

// A status bar whose temporary messages (showMessage) are laid out beside the permanent widgets, never drawn
// under them: the message takes the room they leave, a longer one is shortened with "…" and is whole in its
// tooltip.
class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);

    // Where the message is shown; its text is what fits, its tooltip the whole message.
    QLabel* message_label() const { return m_message; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_message;
};

} // namespace vonnel
