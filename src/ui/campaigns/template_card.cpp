/*
 * Draws one template as a clickable card: a category badge, the name and a shortened description
 * in a column. The constructor keeps its own copy of the template in m_template and builds the
 * labels once; afterwards only the frame's look changes, when set_selected stores the flag and
 * applyStyle turns it into a style sheet. A mouse press sends the stored template out through
 * clicked. The card does not select itself, so whoever listens has to call set_selected.
 */
#include "ui/campaigns/template_card.h"

#include "ui/components/theme_colours.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

namespace vonnel::campaigns {

QString TemplateCard::badge_text(TemplateCategory category) {
    QStringList words = toString(category).split(QLatin1Char('_'));
    // By reference, so that the change lands in the list joined below. Only the first letter is
    // raised; the rest keeps its case.
    for (QString& w : words)
        if (!w.isEmpty())
            w = w.left(1).toUpper() + w.mid(1);
    return words.join(QLatin1Char(' '));
}

QString TemplateCard::description_text(const QString& description) {
    // A text of exactly 80 characters passes whole; one of 81 becomes 83, its first 80 and the
    // three dots.
    return description.size() > 80 ? description.left(80) + QStringLiteral("...") : description;
}

TemplateCard::TemplateCard(const BuiltinTemplate& templ, QWidget* parent) : QFrame(parent), m_template(templ) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    // As high as its texts need at the chosen size; the gallery's columns keep to the width.
    setMinimumSize(180, 120);
    setMaximumWidth(220);
    setCursor(Qt::PointingHandCursor);
    applyStyle();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);
    auto* badge = new QLabel(badge_text(templ.category), this);
    set_themed_style_sheet(badge, QStringLiteral("background-color: #3498db; color: white; font-weight: bold; "
                                                 "font-size: 0.8em; padding: 2px 8px; border-radius: 3px;"));
    // As wide as its text, padding included, at whatever size the text is.
    badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    layout->addWidget(badge);
    auto* name = new QLabel(templ.name.isEmpty() ? QStringLiteral("Unnamed") : templ.name, this);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    set_themed_style_sheet(name, QStringLiteral("font-weight: bold; font-size: 1em;"));
    layout->addWidget(name);
    auto* description = new QLabel(description_text(templ.description), this);
    description->setObjectName(QStringLiteral("cardDescription"));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    set_themed_style_sheet(description, QStringLiteral("color: #7f8c8d; font-size: 0.85em;"));
    layout->addWidget(description);
    layout->addStretch();
}

void TemplateCard::set_selected(bool selected) {
    m_selected = selected;
    applyStyle();
}

void TemplateCard::applyStyle() {
    // Qt style sheets spell "::" in a class name as "--", so renaming the class or its namespace
    // means changing these selectors too. Naming the class keeps the border off the labels inside.
    // The hover rule stands only in the unselected sheet, so a selected card looks the same under
    // the mouse.
    if (m_selected)
        set_themed_style_sheet(this, QStringLiteral("vonnel--campaigns--TemplateCard { background-color: #e8f4fc; "
                                                    "border: 2px solid #3498db; border-radius: 8px; }"));
    else
        set_themed_style_sheet(
            this, QStringLiteral("vonnel--campaigns--TemplateCard { background-color: white; border: 1px solid "
                                 "#ddd; border-radius: 8px; } vonnel--campaigns--TemplateCard:hover { "
                                 "border: 1px solid #3498db; background-color: #f8f9fa; }"));
}

void TemplateCard::mousePressEvent(QMouseEvent* event) {
    // The signal carries a reference to this card's member: a slot that needs the template for
    // longer than the card lives must copy it.
    emit clicked(m_template);
    QFrame::mousePressEvent(event);
}

} // namespace vonnel::campaigns
