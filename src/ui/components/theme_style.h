#pragma once

#include <QProxyStyle>

namespace vonnel {

// The application's style with check-box and radio-button frames that can be seen: the base style draws them a
// shade darker than the window, which on the dark window is next to nothing and on a light one under 3:1. Here the
// frame is drawn again in a colour with at least 4.5:1 contrast against the window, in every theme. Its focus
// frame leaves the text under it as drawn.
class ThemeStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Takes ownership of base.
    explicit ThemeStyle(QStyle* base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // The frame's colour on a window of the palette: most of the way from the window to black, or on a dark window
    // to white.
    static QColor indicator_frame(const QPalette& palette);

    // Puts a ThemeStyle around the application's style unless one is there already.
    static void install();

private:
    // The keyboard focus's frame, drawn as a line only.
    static void drawFocusFrame(const QStyleOption* option, QPainter* painter);
    // The spin box's up or down arrow, as large as its text asks, in the button text's colour.
    static void drawSpinArrow(bool up, const QStyleOption* option, QPainter* painter);
};

} // namespace vonnel
