#include "ui/components/status_bar.h"

#include "ui/components/plain_tool_tip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSizeGrip>
#include <QStyleOption>

namespace vonnel {

namespace {

class MessageLabel : public QLabel {
public:
    explicit MessageLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void setMessage(const QString& message) {
        m_whole = message;
        setToolTip(message.isEmpty() ? QString() : plain_tool_tip(message));
        updateText();
    }

    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateText();
    }

private:
    void updateText() {
        setText(fontMetrics().elidedText(m_whole, Qt::ElideRight, std::max(0, contentsRect().width())));
    }

    QString m_whole;
};

} // namespace

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {
    // First of the permanent widgets, taking what the others leave. In a box of its own, so that the bar's labels
    // are its items alone.
    auto* area = new QWidget(this);
    area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* message = new MessageLabel(area);
    layout->addWidget(message);
    m_message = message;
    addPermanentWidget(area, 1);
    connect(this, &QStatusBar::messageChanged, message, &MessageLabel::setMessage);
}

void StatusBar::paintEvent(QPaintEvent*) {
    // What QStatusBar draws, but for its own message text, which it would draw at full length over its items.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    for (QWidget* item : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!item->isVisible() || item->isWindow() || qobject_cast<QSizeGrip*>(item))
            continue;
        QStyleOption frame(0);
        frame.rect = item->geometry().adjusted(-1, -1, 1, 1);
        frame.palette = palette();
        frame.state = QStyle::State_None;
        style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &frame, &painter, item);
    }
}

} // namespace vonnel
