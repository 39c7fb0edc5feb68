/*
 * Draws one template as a framed card and turns mouse and keyboard input into signals that carry
 * the template. The constructor copies the template and builds the labels from it, shortening long
 * texts through the static helpers. Selection, hover and focus each change state and then call
 * applyStyle, which works out the whole look afresh. The card does not select itself: it emits
 * clicked, and its owner answers with set_selected.
 */
#include "ui/widgets/template_card.h"

#include "ui/components/clamped_label.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

namespace {

// Line limits for the two clamped labels; they bound the height that long texts can add to a card.
constexpr int DESCRIPTION_LINES = 2;
constexpr int SUBJECT_LINES = 1;

} // namespace

QString category_color(TemplateCategory category) {
    switch (category) {
    case TemplateCategory::NEWSLETTER:
        return QStringLiteral("#3498db");
    case TemplateCategory::ANNOUNCEMENT:
        return QStringLiteral("#e74c3c");
    case TemplateCategory::UPDATE:
        return QStringLiteral("#27ae60");
    case TemplateCategory::APPEAL:
        return QStringLiteral("#f39c12");
    case TemplateCategory::EVENT:
        return QStringLiteral("#9b59b6");
    case TemplateCategory::WELCOME:
        return QStringLiteral("#1abc9c");
    case TemplateCategory::THANK_YOU:
        return QStringLiteral("#e91e63");
    case TemplateCategory::ALERT:
        return QStringLiteral("#00bcd4");
    }
    // Grey for a value that matches no case. As the switch has no default label, a compiler that
    // warns about unhandled enum values can point out a category added without a colour.
    return QStringLiteral("#95a5a6");
}

// Splits at underscores, raises the first letter of each part, lowers the rest and joins with
// spaces. The empty check leaves parts between doubled underscores as they are.
QString category_badge_text(TemplateCategory category) {
    QStringList words = toString(category).split(QLatin1Char('_'));
    for (QString& w : words)
        if (!w.isEmpty())
            w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

// The scaled width counts only when it is larger: for 230, a scaled 200 still gives 230, while a
// scaled 300 gives 300.
int TemplateCard::width_at_size(int width) {
    return std::max(width, scaled(width));
}

// The result is at most 100 characters: 100 pass whole, while 101 become the first 97 and three
// dots.
QString TemplateCard::description_text(const QString& description) {
    return description.size() > 100 ? description.left(97) + QStringLiteral("...") : description;
}

// Here the dots come on top of the limit: a subject of 40 characters is shown whole, one of 41 as
// its first 40 and three dots. The "Subject: " prefix is not counted.
QString TemplateCard::subject_text(const QString& subject) {
    return subject.size() > 40 ? QStringLiteral("Subject: %1...").arg(subject.left(40))
                               : QStringLiteral("Subject: %1").arg(subject);
}

TemplateCard::TemplateCard(const BuiltinTemplate& templ, QWidget* parent) : QFrame(parent), m_template(templ) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    // As large as its texts need at the chosen size, which the gallery's columns make room for: the badge and
    // "Preview" share the top row, and a fixed width cut them at the larger sizes.
    setMinimumHeight(140);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    // A Tab stop of its own: Space chooses the template, Return chooses and takes it, as a click and a double click.
    setFocusPolicy(Qt::StrongFocus);
    const QString shownName = templ.name.isEmpty() ? QStringLiteral("Unnamed Template") : templ.name;
    setAccessibleName(QStringLiteral("Template: %1").arg(shownName));
    // Assistive tools get the full description, not the shortened one on the card.
    setAccessibleDescription(templ.description);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    auto* badge = new QLabel(category_badge_text(templ.category), this);
    // The text colour is worked out from the badge colour, so a new category colour needs no
    // matching text colour chosen by hand.
    set_themed_style_sheet(badge,
                           QStringLiteral("background-color: %1; color: %2; padding: 2px 8px; border-radius: 3px; "
                                          "font-size: 0.8em; font-weight: bold;")
                               .arg(category_color(templ.category),
                                    text_colour_on(QColor::fromString(category_color(templ.category))).name()));
    // Never narrower than its text: the category is the card's first word.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    header->addWidget(badge);
    header->addStretch();
    m_previewButton = new QToolButton(this);
    // A word, not an eye emoji: without a colour-emoji font that shows as an empty box.
    m_previewButton->setText(QStringLiteral("Preview"));
    m_previewButton->setToolTip(QStringLiteral("Preview template"));
    m_previewButton->setAccessibleName(QStringLiteral("Preview %1").arg(shownName));
    m_previewButton->setAutoRaise(true);
    set_themed_style_sheet(
        m_previewButton,
        QStringLiteral("QToolButton { border: none; background: transparent; font-size: 1.1em; padding: 2px; }"
                       "QToolButton:hover { background: rgba(0, 0, 0, 0.1); border-radius: 3px; }"));
    // The button handles its own click, so asking for a preview does not also choose the card.
    connect(m_previewButton, &QToolButton::clicked, this, [this] { emit preview_requested(m_template); });
    header->addWidget(m_previewButton);
    layout->addLayout(header);

    auto* name = new QLabel(shownName, this);
    // Names are shown literally, so markup in one has no effect.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    set_themed_style_sheet(name, QStringLiteral("font-weight: bold; font-size: 1em; color: #2c3e50;"));
    layout->addWidget(name);
    // The description and the subject take a few lines, the rest of each in its tooltip: wrapped whole, they made
    // a card at the largest text size too tall for two rows of cards to show in the gallery.
    auto* description = new ClampedLabel(DESCRIPTION_LINES, this);
    description->setObjectName(QStringLiteral("cardDescription"));
    description->setText(description_text(templ.description));
    set_themed_style_sheet(description, QStringLiteral("color: #7f8c8d; font-size: 0.85em;"));
    layout->addWidget(description);
    // The stretch takes up spare height, which keeps the subject at the bottom edge when a card is
    // taller than its texts need.
    layout->addStretch();
    // Without a subject there is no label at all, rather than a bare "Subject: ".
    if (!templ.subject_template.isEmpty()) {
        auto* subject = new ClampedLabel(SUBJECT_LINES, this);
        subject->setObjectName(QStringLiteral("cardSubject"));
        subject->setText(subject_text(templ.subject_template));
        set_themed_style_sheet(subject, QStringLiteral("color: #95a5a6; font-size: 0.8em; font-style: italic;"));
        layout->addWidget(subject);
    }
    applyStyle();
}

// Changes the look only and emits nothing, so the owner can call it while handling clicked without
// starting a loop.
void TemplateCard::set_selected(bool selected) {
    m_selected = selected;
    applyStyle();
}

// The first state that holds wins: focus, then selection, then hover. A focused card has the
// dashed border whether selected or not, so its background alone tells the two apart.
void TemplateCard::applyStyle() {
    QString look;
    if (hasFocus())
        look = QStringLiteral("background-color: %1; border: 2px dashed #3498db;")
                   .arg(m_selected ? QStringLiteral("#e8f4fc") : QStringLiteral("white"));
    else if (m_selected)
        look = QStringLiteral("background-color: #e8f4fc; border: 2px solid #3498db;");
    else if (m_hovered)
        look = QStringLiteral("background-color: #f8f9fa; border: 1px solid #3498db;");
    else
        look = QStringLiteral("background-color: white; border: 1px solid #ddd;");
    // Qt style sheets write the namespace separator :: as --. Naming the class keeps the border
    // and background off the labels and the button inside the card.
    set_themed_style_sheet(this, QStringLiteral("vonnel--TemplateCard { %1 border-radius: 8px; }").arg(look));
}

// Chooses on the press, without waiting for the release.
void TemplateCard::mousePressEvent(QMouseEvent* event) {
    emit clicked(m_template);
    QFrame::mousePressEvent(event);
}

// Qt sends a normal press before the double click, so by mouse clicked has already gone out when
// this signal is emitted.
void TemplateCard::mouseDoubleClickEvent(QMouseEvent* event) {
    emit double_clicked(m_template);
    QFrame::mouseDoubleClickEvent(event);
}

// Space and Return are used up here by returning without the base class, so Return does not travel
// on to the parent and set off a dialog's default button. Other keys go to the base class. Return
// emits double_clicked alone, with no clicked before it.
void TemplateCard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
        emit clicked(m_template);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit double_clicked(m_template);
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

void TemplateCard::focusInEvent(QFocusEvent* event) {
    // hasFocus() already gives the new state when Qt delivers a focus event, so no flag is kept
    // for it.
    applyStyle();
    QFrame::focusInEvent(event);
}

void TemplateCard::focusOutEvent(QFocusEvent* event) {
    applyStyle();
    QFrame::focusOutEvent(event);
}

void TemplateCard::enterEvent(QEnterEvent* event) {
    // Kept in a flag because applyStyle also runs for focus and selection changes, when no hover
    // event is at hand.
    m_hovered = true;
    applyStyle();
    QFrame::enterEvent(event);
}

void TemplateCard::leaveEvent(QEvent* event) {
    m_hovered = false;
    applyStyle();
    QFrame::leaveEvent(event);
}

} // namespace vonnel
