#include "ui/components/wrapping_label.h"

#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <algorithm>

namespace vonnel {

namespace {
// Room for a few characters at least, so that a wrapped word still reads as one.
constexpr int MIN_CHARS = 8;
// The widest a label asks for before it wraps, as a plain QLabel does.
constexpr int PREFERRED_CHARS = 80;
} // namespace

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingLabel::textFlags(int width) const {
    int flags = int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextWordWrap;
    const QFontMetrics fm = fontMetrics();
    for (const QString& word : text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (fm.horizontalAdvance(word) > width)
            return flags | Qt::TextWrapAnywhere;
    return flags;
}

QSize WrappingLabel::extra() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right() + 2 * margin(), m.top() + m.bottom() + 2 * margin()};
}

int WrappingLabel::heightForWidth(int width) const {
    const QSize e = extra();
    const int textWidth = std::max(1, width - e.width());
    if (text().isEmpty())
        return e.height();
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 20), textFlags(textWidth), text());
    return r.height() + e.height();
}

QSize WrappingLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int oneLine =
        text().isEmpty() ? 0 : fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), int(alignment()), text()).width();
    const int width = std::min(oneLine, fm.averageCharWidth() * PREFERRED_CHARS) + extra().width();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
    // One line: the layout asks heightForWidth for the width it gives. The height at the narrowest width would
    // make a long text's form as tall as that, with the spare height spread between its rows.
    const int width = fontMetrics().averageCharWidth() * MIN_CHARS + extra().width();
    return {std::min(width, sizeHint().width()), fontMetrics().height() + extra().height()};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    QRect r = contentsRect();
    const int m = margin();
    r.adjust(m, m, -m, -m);
    style()->drawItemText(&painter, r, textFlags(r.width()), palette(), isEnabled(), text(), foregroundRole());
}

} // namespace vonnel
