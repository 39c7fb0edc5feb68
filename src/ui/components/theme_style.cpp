#include "ui/components/theme_style.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <algorithm>

namespace vonnel {

namespace {

QPointer<ThemeStyle>& installed() {
    static QPointer<ThemeStyle> style;
    return style;
}

} // namespace

ThemeStyle::ThemeStyle(QStyle* base) : QProxyStyle(base) {}

QColor ThemeStyle::indicator_frame(const QPalette& palette) {
    // Not the text's colour: a sheet may give a choice grey or coloured text, and the frame still has to show.
    const QColor window = palette.color(QPalette::Window);
    const double far = window.lightnessF() > 0.5 ? 0.0 : 1.0;
    constexpr double SHARE = 0.7;
    return QColor::fromRgbF(float(far * SHARE + window.redF() * (1 - SHARE)),
                            float(far * SHARE + window.greenF() * (1 - SHARE)),
                            float(far * SHARE + window.blueF() * (1 - SHARE)));
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    if (element == PE_IndicatorSpinUp || element == PE_IndicatorSpinDown) {
        drawSpinArrow(element == PE_IndicatorSpinUp, option, painter);
        return;
    }
    if (element == PE_FrameFocusRect) {
        drawFocusFrame(option, painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor frame = indicator_frame(option->palette);
    if (!(option->state & State_Enabled))
        frame.setAlphaF(0.5f); // out of use, and looking it
    painter->setPen(QPen(frame, 1.0));
    painter->setBrush(Qt::NoBrush);
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5);
    if (element == PE_IndicatorRadioButton)
        painter->drawEllipse(box);
    else
        painter->drawRoundedRect(box, 1.5, 1.5);
    painter->restore();
}

void ThemeStyle::drawFocusFrame(const QStyleOption* option, QPainter* painter) {
    // The base style fills its focus frame with a see-through gradient drawn over the text, which brings a
    // selected row's white text under 4.5:1: the frame here is a line alone, in the text's colour on a selection.
    if (!(option->state & State_KeyboardFocusChange))
        return;
    const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
    const QColor highlight = option->palette.color(QPalette::Highlight);
    const bool onSelection = focus && focus->backgroundColor == highlight;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(onSelection ? option->palette.color(QPalette::HighlightedText) : highlight, 1.0));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
}

void ThemeStyle::drawSpinArrow(bool up, const QStyleOption* option, QPainter* painter) {
    // A style sheet gives the arrow a rect a few pixels wide, in which the base style's arrow shrinks to a line: the
    // arrow takes its size from the text instead, centred where the sheet put it.
    const double side = std::clamp(option->fontMetrics.height() * 0.4, 6.0, 10.0);
    const double height = side * 0.55;
    const QPointF c = QRectF(option->rect).center();
    const double tip = up ? -height / 2 : height / 2;
    const QPolygonF arrow{QPointF(c.x() - side / 2, c.y() - tip), QPointF(c.x() + side / 2, c.y() - tip),
                          QPointF(c.x(), c.y() + tip)};
    const bool enabled = option->state & State_Enabled;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter->drawPolygon(arrow);
    painter->restore();
}

void ThemeStyle::install() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || installed())
        return;
    // An application style sheet wraps the style in one of Qt's own; the sheet is set again by the caller.
    if (!app->styleSheet().isEmpty())
        app->setStyleSheet(QString());
    auto* style = new ThemeStyle(QApplication::style());
    installed() = style;
    QApplication::setStyle(style);
}

} // namespace vonnel
