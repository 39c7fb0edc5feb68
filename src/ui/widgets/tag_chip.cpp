/*
 * Draws a tag as a pill that toggles when clicked. A press on the frame and a click on the button
 * inside it both end in set_checked(), which stores the state, restyles the chip and, unless told
 * not to, emits toggled(). setupUi() fixes the size once, large enough for both states, so a chip
 * does not shift its neighbours when checked.
 */
#include "ui/widgets/tag_chip.h"

#include "ui/components/theme_colours.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>

namespace vonnel {

TagChip::TagChip(const Tag& tag, QWidget* parent) : QFrame(parent), m_tag(tag), m_name(tag.name()) {
    // m_name has to be set by now, because setupUi() takes the button text from it.
    setupUi();
}

TagChip::TagChip(const QString& unlisted_name, QWidget* parent) : QFrame(parent), m_name(unlisted_name) {
    setupUi();
    setToolTip(QStringLiteral("Not in the master list of tags"));
}

void TagChip::setupUi() {
    setObjectName(QStringLiteral("tagChip"));
    setFrameShape(QFrame::StyledPanel);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(0);
    // Button text is never rich text, but "&" would mark a shortcut: it is doubled to show as itself.
    m_button = new QPushButton(QString(m_name).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
    m_button->setFlat(true);
    m_button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &TagChip::onClicked);
    // The fixed size has room for the checked state's bold name too, so checking a chip never clips it.
    m_checked = true;
    updateStyle();
    const QSize checkedSize = contentSize();
    m_checked = false;
    updateStyle();
    // Takes the larger value in each direction: 80x30 unchecked and 86x30 checked give 86x30.
    setFixedSize(contentSize().expandedTo(checkedSize));
}

QSize TagChip::contentSize() {
    // A new style sheet counts only once the button is polished, and the layout caches its hints.
    // Without these two steps the measurement could still be that of the former style.
    m_button->ensurePolished();
    layout()->invalidate();
    return layout()->totalSizeHint();
}

void TagChip::set_checked(bool checked, bool emit_signal) {
    // An unchanged state emits nothing, so a handler may set the same state again without causing
    // a loop.
    if (m_checked == checked)
        return;
    m_checked = checked;
    updateStyle();
    if (emit_signal)
        emit toggled(m_name, m_checked);
}

void TagChip::onClicked() {
    set_checked(!m_checked);
}

// Covers the border and margins around the button. The button accepts presses on itself and
// reports them through onClicked(), so one click does not toggle twice.
void TagChip::mousePressEvent(QMouseEvent* event) {
    set_checked(!m_checked);
    QFrame::mousePressEvent(event);
}

void TagChip::updateStyle() {
    // A tag without a colour falls back to this blue. Unchecked, the colour shows only as the
    // border under the mouse.
    const QString color = m_tag.color().value_or(QStringLiteral("#3498db"));
    const QString button =
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 0px; color: %1; "
                       "font-weight: %2; }")
            .arg(m_checked ? text_colour_on(QColor::fromString(color)).name() : QStringLiteral("#495057"),
                 m_checked ? QStringLiteral("bold") : QStringLiteral("normal"));
    if (m_checked) {
        // The selector needs the object name set in setupUi() and keeps the pill style off child
        // widgets. Both states use a border of 2px, so only the font weight changes the size
        // needed.
        setStyleSheet(
            QStringLiteral("QFrame#tagChip { background-color: %1; border: 2px solid %1; border-radius: 12px; }")
                .arg(color) +
            button);
    } else {
        setStyleSheet(QStringLiteral("QFrame#tagChip { background-color: #f8f9fa; border: 2px solid #dee2e6; "
                                     "border-radius: 12px; }"
                                     "QFrame#tagChip:hover { background-color: #e9ecef; border: 2px solid %1; }")
                          .arg(color) +
                      button);
    }
}

} // namespace vonnel
