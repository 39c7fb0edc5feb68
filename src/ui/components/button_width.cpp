/*
 * Keeps push buttons wide enough for their contents as fonts and themes change. Each keep function
 * hangs a ButtonWidthKeeper on the button, which sets the width at once and again on the events it
 * filters. The width is the larger of the one asked for and the one push_button_text_need
 * measures.
 */
#include "ui/components/button_width.h"

#include "services/theme_manager.h"

#include <QEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace vonnel {

namespace {

class ButtonWidthKeeper : public QObject {
public:
    enum class Mode { Fixed, AtMostScaled };

    // The button is the parent, so the keeper is deleted with it; that is why the keep functions
    // hold no pointer to what they create.
    ButtonWidthKeeper(QPushButton* button, int width, Mode mode)
        : QObject(button), m_button(button), m_width(width), m_mode(mode) {
        button->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_button && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
                                    event->type() == QEvent::Polish))
            apply();
        // The filter only watches: false lets the event go on to the button.
        return false;
    }

private:
    void apply() {
        // With a width of 80, a need of 95 gives 95 and a need of 60 gives 80. Only the other mode
        // scales the width first, at each call, so it follows the font size.
        if (m_mode == Mode::Fixed)
            m_button->setFixedWidth(std::max(m_width, push_button_text_need(m_button)));
        else
            m_button->setMaximumWidth(std::max(scaled(m_width), push_button_text_need(m_button)));
    }

    QPushButton* m_button;
    int m_width;
    Mode m_mode;
};

} // namespace

int push_button_text_need(const QPushButton* button) {
    const_cast<QPushButton*>(button)->ensurePolished(); // the style sheet's padding counts
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.features = QStyleOptionButton::None;
    if (button->isFlat())
        opt.features |= QStyleOptionButton::Flat;
    if (button->menu())
        opt.features |= QStyleOptionButton::HasMenu;
    if (button->autoDefault())
        opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    opt.icon = button->icon();
    opt.iconSize = button->iconSize();
    // The option carries no text, so that no floor for texts applies; the text's room is in the contents.
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    int width = text.width();
    if (!button->icon().isNull())
        width += button->iconSize().width() + 4;
    // Set before the menu indicator is asked for, since a style may derive its width from the
    // option's height.
    opt.rect.setSize(QSize(width, text.height()));
    if (button->menu())
        width += button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, button);
    // The style adds its own margins and the sheet's padding to the bare contents.
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(width, text.height()), button).width();
}

void keep_button_width(QPushButton* button, int width) {
    new ButtonWidthKeeper(button, width, ButtonWidthKeeper::Mode::Fixed);
}

void keep_button_max_width(QPushButton* button, int designWidth) {
    new ButtonWidthKeeper(button, designWidth, ButtonWidthKeeper::Mode::AtMostScaled);
}

} // namespace vonnel
