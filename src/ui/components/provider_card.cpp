/*
 * Draws a card as a styled frame around two centred, wrapping labels. A left press emits clicked()
 * but leaves the selection alone, so the code that owns a group of cards has to call set_selected
 * on the card picked and on the one given up. set_selected and set_disabled_with_tooltip both end
 * in applyStyle, which reads the current flags and picks one of three looks.
 */
#include "ui/components/provider_card.h"

#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace vonnel {

ProviderCard::ProviderCard(QString card_id, const QString& title, const QString& description, QWidget* parent)
    : QFrame(parent), m_card_id(std::move(card_id)), m_description(description) {
    // Read from the member, since the parameter has been moved from. The name must be set before
    // applyStyle runs, which builds its selector from it: the id "abc" gives the selector
    // QFrame#card_abc.
    setObjectName(QStringLiteral("card_") + m_card_id);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    setLineWidth(1);
    auto* layout = new QVBoxLayout(this);
    const int m = scaled(16);
    layout->setContentsMargins(m, m, m, m);
    layout->setSpacing(scaled(8));

    m_title = new QLabel(title, this);
    // applyStyle colours the two labels through their object names, so a rename here has to be
    // made in its style sheets too.
    m_title->setObjectName(QStringLiteral("cardTitle"));
    m_title->setTextFormat(Qt::PlainText);
    set_sized_font(m_title, 1.1, true);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);

    m_descriptionLabel = new QLabel(description, this);
    m_descriptionLabel->setObjectName(QStringLiteral("cardDescription"));
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    set_sized_font(m_descriptionLabel, 0.85);
    m_descriptionLabel->setAlignment(Qt::AlignCenter);
    m_descriptionLabel->setWordWrap(true);
    layout->addWidget(m_descriptionLabel);

    // Not a fixed height: that is the height for the hinted width, and a narrower card's wrapped description
    // needs more lines.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(scaled(100));
    setMinimumWidth(scaled(180));
    applyStyle();
}

// The early return spares a style sheet rebuild when nothing changes. No signal goes out, so
// calling this in answer to clicked() sets off nothing further.
void ProviderCard::set_selected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    applyStyle();
}

// setEnabled comes first because applyStyle picks the look from isEnabled(). The selected flag is
// left as it is, so a selected card that is disabled and enabled again comes back in its selected
// look.
void ProviderCard::set_disabled_with_tooltip(bool disabled, const QString& tooltip) {
    setEnabled(!disabled);
    if (disabled && !tooltip.isEmpty()) {
        m_disabled_tooltip = tooltip;
        setToolTip(tooltip);
    } else {
        m_disabled_tooltip.clear();
        setToolTip(m_description);
    }
    applyStyle();
}

void ProviderCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled())
        emit clicked();
    QFrame::mousePressEvent(event);
}

void ProviderCard::applyStyle() {
    const QString radius = QString::number(scaled(8));
    // Scoped to this card by its object name: a type selector would reach cards nested in it, and
    // namespaced class names need a spelling of their own in style sheets.
    const QString self = QStringLiteral("QFrame#") + objectName();
    QString sheet;
    // Disabled is tested first, so a card that is also selected shows grey. One arg call fills in
    // both the radius (%1) and the selector (%2), so a percent sign in the card's id is not taken
    // for a placeholder.
    if (!isEnabled()) {
        sheet = QStringLiteral("%2 { background-color: #f5f5f5; border: 1px solid #ddd; border-radius: %1px; }"
                               "QLabel#cardTitle { color: #999; border: none; background: transparent; }"
                               "QLabel#cardDescription { color: #aaa; border: none; background: transparent; }")
                    .arg(radius, self);
        setCursor(Qt::ForbiddenCursor);
    } else if (m_selected) {
        sheet = QStringLiteral("%2 { background-color: #e8f5e9; border: 2px solid #27ae60; border-radius: %1px; }"
                               "QLabel#cardTitle { color: #1b5e20; border: none; background: transparent; }"
                               "QLabel#cardDescription { color: #2e7d32; border: none; background: transparent; }")
                    .arg(radius, self);
        setCursor(Qt::PointingHandCursor);
    } else {
        sheet = QStringLiteral("%2 { background-color: #ffffff; border: 1px solid #e0e0e0; border-radius: %1px; }"
                               "%2:hover { background-color: #f5f9fc; border-color: #3498db; }"
                               "QLabel#cardTitle { color: #2c3e50; border: none; background: transparent; }"
                               "QLabel#cardDescription { color: #666; border: none; background: transparent; }")
                    .arg(radius, self);
        setCursor(Qt::PointingHandCursor);
    }
    set_themed_style_sheet(this, sheet);
}

} // namespace vonnel
