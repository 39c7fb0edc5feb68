/*
 * Wraps the label's text with its own QTextLayout and draws the resulting lines itself in place of
 * QLabel's painting. The height asked for, the painted lines and shown_lines() all come from
 * linesAt(), so they agree when given the same contents width. Nothing is cached: each call lays
 * out the current text in the current font again.
 */
#include "ui/components/clamped_label.h"

#include "ui/components/plain_tool_tip.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace vonnel {

ClampedLabel::ClampedLabel(int lines, QWidget* parent) : QLabel(parent), m_lines(std::max(1, lines)) {
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Hides QLabel::setText, which is not virtual: a call through a QLabel pointer would leave the
// tooltip as it was.
void ClampedLabel::setText(const QString& text) {
    QLabel::setText(text);
    setToolTip(plain_tool_tip(text));
    updateGeometry();
    update();
}

QStringList ClampedLabel::linesAt(int width) const {
    QStringList out;
    const QString text = QLabel::text();
    if (width <= 0 || text.isEmpty())
        return out;
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With m_lines at 2, the first line is added whole below and the second comes here with
        // out.size() at 1; with m_lines at 1, the first line already does. The constructor's
        // minimum of 1 keeps this limit from going negative.
        if (out.size() == m_lines - 1) {
            // The last line holds the rest, shortened at its end where it goes on.
            const QString rest = text.mid(line.textStart()).simplified();
            out << fontMetrics().elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

QStringList ClampedLabel::shown_lines() const {
    return linesAt(contentsRect().width());
}

int ClampedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // An empty text or a width used up by the margins still counts as one line. Three lines at a
    // spacing of 16 with margins of 2 above and below give 52.
    const int lines = std::max<qsizetype>(1, linesAt(width - m.left() - m.right()).size());
    return int(lines) * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QSize ClampedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    // As wide as the text on one line, or forty characters where it is longer: it wraps beyond that.
    const int width = std::min(fontMetrics().horizontalAdvance(QLabel::text()), 40 * fontMetrics().averageCharWidth()) +
                      m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const int width = 8 * fontMetrics().averageCharWidth() + m.left() + m.right();
    return {width, fontMetrics().lineSpacing() + m.top() + m.bottom()};
}

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    int y = area.top();
    const bool rightToLeft = QLabel::text().isRightToLeft();
    for (const QString& line : linesAt(area.width())) {
        // Steps by the same line spacing that heightForWidth() counts, so the last line ends
        // inside the height asked for.
        painter.drawText(QRect(area.left(), y, area.width(), fontMetrics().lineSpacing()),
                         int(rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, line);
        y += fontMetrics().lineSpacing();
    }
}

} // namespace vonnel
