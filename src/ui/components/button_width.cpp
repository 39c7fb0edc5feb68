#include "ui/components/button_width.h"

#include <QEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace vonnel {

namespace {

// The button's own size hint cannot serve: it holds the style's smallest width for any button with text
// (80 px in Fusion), more than a short text like "X" needs.
int textWidth(QPushButton* button) {
    button->ensurePolished();
    QStyleOptionButton opt;
    opt.initFrom(button);
    if (button->autoDefault())
        opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    if (button->isFlat())
        opt.features |= QStyleOptionButton::Flat;
    opt.icon = button->icon();
    opt.iconSize = button->iconSize();
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    int width = text.width();
    if (!button->icon().isNull())
        width += button->iconSize().width() + 4;
    opt.rect.setSize(QSize(width, text.height()));
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(width, text.height()), button).width();
}

class ButtonWidthKeeper : public QObject {
public:
    ButtonWidthKeeper(QPushButton* button, int width) : QObject(button), m_button(button), m_width(width) {
        button->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_button && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
                                    event->type() == QEvent::Polish))
            apply();
        return false;
    }

private:
    void apply() { m_button->setFixedWidth(std::max(m_width, textWidth(m_button))); }

    QPushButton* m_button;
    int m_width;
};

} // namespace

void keep_button_width(QPushButton* button, int width) {
    new ButtonWidthKeeper(button, width);
}

} // namespace vonnel
