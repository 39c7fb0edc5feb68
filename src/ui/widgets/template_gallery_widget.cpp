/*
 * Filters a list of templates by category and search text, shows the matches as cards in a grid,
 * and keeps one selection. Typing starts a timer and changing the category acts at once; both end
 * in _filter_templates, which has populate build new cards. A resize only moves the existing cards
 * through placeCards. Clicks and select_template_by_name meet in onCardClicked, which stores a
 * copy in m_selected, so the choice does not depend on the life of a card.
 */
#include "ui/widgets/template_gallery_widget.h"

#include "ui/components/tab_order.h"
#include "ui/components/theme_colours.h"
#include "ui/widgets/template_card.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

namespace {

// The order here is the order in the combo box. These labels are separate from the badge texts on
// the cards, and a category missing here cannot be chosen as a filter.
const QList<QPair<TemplateCategory, const char*>> FILTER_CATEGORIES = {
    {TemplateCategory::NEWSLETTER, "Newsletter"},  {TemplateCategory::ANNOUNCEMENT, "Announcement"},
    {TemplateCategory::APPEAL, "Donation Appeal"}, {TemplateCategory::EVENT, "Event Invitation"},
    {TemplateCategory::THANK_YOU, "Thank You"},    {TemplateCategory::WELCOME, "Welcome"},
    {TemplateCategory::UPDATE, "General Update"},  {TemplateCategory::ALERT, "Alert/Urgent"},
};

} // namespace

// Only an absent list brings in the built-in templates; an empty list that is passed in stays
// empty and gives an empty grid.
TemplateGalleryWidget::TemplateGalleryWidget(std::optional<std::vector<BuiltinTemplate>> templates, QWidget* parent)
    : QWidget(parent), m_templates(templates ? std::move(*templates) : builtin_templates()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // The search and the category halves of the bar stand side by side, or one above the other where the
    // gallery is too narrow for both (large fonts).
    m_filters = new QBoxLayout(QBoxLayout::LeftToRight);
    m_filters->setContentsMargins(0, 0, 0, 0);
    m_filters->setSpacing(12);
    auto* searchHalf = new QHBoxLayout();
    searchHalf->setSpacing(12);
    auto* searchLabel = new QLabel(QStringLiteral("Search:"), this);
    searchHalf->addWidget(searchLabel);
    m_search = new QLineEdit(this);
    searchLabel->setBuddy(m_search);
    m_search->setPlaceholderText(QStringLiteral("Search templates..."));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(250);
    searchHalf->addWidget(m_search);
    searchHalf->addStretch();
    m_filters->addLayout(searchHalf);
    m_filters->addSpacing(16);
    auto* categoryHalf = new QHBoxLayout();
    categoryHalf->setSpacing(12);
    auto* categoryLabel = new QLabel(QStringLiteral("Category:"), this);
    categoryHalf->addWidget(categoryLabel);
    m_category = new QComboBox(this);
    categoryLabel->setBuddy(m_category);
    m_category->setMinimumWidth(150);
    // Added without data, which is how _filter_templates recognises "no category". It must stay at
    // index 0, which set_category_filter uses for the same purpose.
    m_category->addItem(QStringLiteral("All Categories"));
    for (const auto& [category, label] : FILTER_CATEGORIES)
        m_category->addItem(QString::fromUtf8(label), int(category));
    categoryHalf->addWidget(m_category);
    categoryHalf->addStretch();
    m_count = new QLabel(this);
    set_themed_style_sheet(m_count, QStringLiteral("color: #7f8c8d;"));
    categoryHalf->addWidget(m_count);
    // The stretch factor gives this half the spare width, which pushes the count to the right end
    // of the bar.
    m_filters->addLayout(categoryHalf, 1);
    layout->addLayout(m_filters);

    auto* scroll = new QScrollArea(this);
    keep_focus_in_view(scroll); // Tab goes to what it holds, which it scrolls into view
    scroll->setWidgetResizable(true);
    // With no sideways scrolling, cards that do not fit would be cut off, so column_count has to
    // choose columns that fit the width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    set_themed_style_sheet(scroll, QStringLiteral("QScrollArea { background: transparent; }"));
    auto* gridHolder = new QWidget(scroll);
    m_grid = new QGridLayout(gridHolder);
    m_grid->setSpacing(16);
    // Keeps a few cards together at the top left instead of spreading them over the whole area.
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(gridHolder);
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(0, 8, 0, 0);
    m_selectionLabel = new QLabel(this);
    m_selectionLabel->setTextFormat(Qt::PlainText);
    bottom->addWidget(m_selectionLabel);
    bottom->addStretch();
    m_useButton = new QPushButton(QStringLiteral("Use Template"), this);
    m_useButton->setMinimumWidth(120);
    set_themed_style_sheet(
        m_useButton,
        QStringLiteral("QPushButton { background-color: #3498db; color: white; font-weight: bold; padding: 8px 16px; "
                       "border: none; border-radius: 4px; }"
                       "QPushButton:hover { background-color: #2980b9; }"
                       "QPushButton:disabled { background-color: #bdc3c7; }"));
    bottom->addWidget(m_useButton);
    layout->addLayout(bottom);

    m_searchTimer = new QTimer(this);
    // Each change of text starts the 300 ms again, so the cards are rebuilt once after a pause in
    // typing and not for every letter.
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(300);
    connect(m_searchTimer, &QTimer::timeout, this, &TemplateGalleryWidget::_filter_templates);
    connect(m_search, &QLineEdit::textChanged, m_searchTimer, qOverload<>(&QTimer::start));
    connect(m_category, &QComboBox::currentIndexChanged, this, &TemplateGalleryWidget::_filter_templates);
    connect(m_useButton, &QPushButton::clicked, this, [this] {
        if (m_selected)
            emit template_confirmed(*m_selected);
    });
    updateSelectionInfo();
    // The first fill comes last, since it needs the grid and the count label to exist.
    populate(std::nullopt, QString());
}

// Divides the width, less 40 pixels, by the widest column needed. At width 1000, a column of 230
// gives 960 / 230 = 4; a card that needs 300 plus the spacing of 16 gives 960 / 316 = 3. The
// result is at least 1, which placeCards relies on because it divides by it.
int TemplateGalleryWidget::column_count() const {
    if (width() == 0)
        return 3;
    // A column is as wide as the widest card needs at the chosen text size.
    int column = TemplateCard::width_at_size(230);
    for (const TemplateCard* card : m_cards)
        column = std::max(column, card->minimumSizeHint().width() + std::max(0, m_grid->horizontalSpacing()));
    return std::max(1, (width() - 40) / column);
}

// Replaces all cards with new ones for the templates that pass both filters. An absent category or
// an empty search lets everything through; the search ignores case and looks in the name,
// description and subject.
void TemplateGalleryWidget::populate(std::optional<TemplateCategory> category, const QString& search) {
    for (TemplateCard* card : m_cards) {
        m_grid->removeWidget(card);
        card->hide();
        // Deleted later, since a rebuild may be set off while one of these cards is still emitting
        // a signal. They are hidden first so that they do not show beside the new ones.
        card->deleteLater();
    }
    m_cards.clear();
    const QString needle = search.toLower();
    // Points into m_templates, which does not change during this call; each card then makes its
    // own copy.
    std::vector<const BuiltinTemplate*> shown;
    for (const BuiltinTemplate& t : m_templates) {
        if (category && t.category != *category)
            continue;
        if (!needle.isEmpty() && !t.name.toLower().contains(needle) && !t.description.toLower().contains(needle) &&
            !t.subject_template.toLower().contains(needle))
            continue;
        shown.push_back(&t);
    }
    m_count->setText(shown.size() == 1 ? QStringLiteral("1 template")
                                       : QStringLiteral("%1 templates").arg(shown.size()));
    QWidget* holder = m_grid->parentWidget();
    for (const BuiltinTemplate* t : shown) {
        auto* card = new TemplateCard(*t, holder);
        connect(card, &TemplateCard::clicked, this, &TemplateGalleryWidget::onCardClicked);
        connect(card, &TemplateCard::double_clicked, this, [this](const BuiltinTemplate& t) {
            // Selects before confirming, so listeners hear template_selected first. Return on a
            // card needs this, as it sends no click beforehand.
            onCardClicked(t);
            emit template_confirmed(t);
        });
        connect(card, &TemplateCard::preview_requested, this, &TemplateGalleryWidget::preview_requested);
        m_cards.push_back(card);
    }
    // Must follow the loop above, because the column count is measured from the new cards.
    placeCards(column_count());
    place_in_tab_order(holder); // after the filters, not after the dialog's buttons
    // Each card's Preview follows its card, as it reads.
    QWidget* previous = m_cards.empty() ? nullptr : m_cards.front();
    for (TemplateCard* card : m_cards) {
        // The first card is its own starting point and has nothing before it. Two cards A and B
        // give the order A, A's Preview, B, B's Preview.
        if (card != previous)
            QWidget::setTabOrder(previous, card);
        QWidget::setTabOrder(card, card->preview_button());
        previous = card->preview_button();
    }
    // The selection outlives a rebuild: a filter may hide the chosen card while m_selected keeps
    // it, and the card is marked again when it returns. Stopping at the first match marks one card
    // at most.
    if (m_selected) {
        for (TemplateCard* card : m_cards) {
            if (card->get_template().name == m_selected->name) {
                card->set_selected(true);
                break;
            }
        }
    }
}

// Fills row by row: with 3 columns, index 4 goes to row 1, column 1. The count is remembered so
// that resizeEvent can tell when it changes.
void TemplateGalleryWidget::placeCards(int columns) {
    m_columns = columns;
    for (TemplateCard* card : m_cards)
        m_grid->removeWidget(card);
    for (size_t i = 0; i < m_cards.size(); ++i)
        m_grid->addWidget(m_cards[i], int(i) / columns, int(i) % columns);
}

void TemplateGalleryWidget::_filter_templates() {
    // A category change may come while a search is waiting. Both filters are read below, so the
    // waiting run would only build the same cards again.
    m_searchTimer->stop();
    const QVariant data = m_category->currentData();
    std::optional<TemplateCategory> category;
    // Invalid data means "All Categories", and the category then stays unset.
    if (data.isValid())
        category = TemplateCategory(data.toInt());
    populate(category, m_search->text().trimmed());
}

void TemplateGalleryWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Measured side by side: stacked, the bar's hint is only as wide as its wider half.
    m_filters->setDirection(QBoxLayout::LeftToRight);
    if (width() < m_filters->sizeHint().width())
        m_filters->setDirection(QBoxLayout::TopToBottom);
    // The cards take the new column count at once; they are the same cards, in the same order, at any width, so
    // nothing is rebuilt.
    if (const int columns = column_count(); columns != m_columns)
        placeCards(columns);
}

void TemplateGalleryWidget::onCardClicked(const BuiltinTemplate& templ) {
    // Copy first: the reference may point into a card about to be restyled or rebuilt.
    const BuiltinTemplate chosen = templ;
    // Lets only the first of several equal templates be marked; the rest are set to unselected in
    // the same pass.
    bool marked = false;
    for (TemplateCard* card : m_cards) {
        const bool match = !marked && card->get_template() == chosen;
        card->set_selected(match);
        marked = marked || match;
    }
    m_selected = chosen;
    updateSelectionInfo();
    // Sent last, when the cards, the label and the button already agree with the new selection.
    emit template_selected(*m_selected);
}

// Brings the label and the button in line with m_selected, so it has to be called after each
// change to it. "Use Template" is enabled only while there is a selection.
void TemplateGalleryWidget::updateSelectionInfo() {
    if (m_selected) {
        m_selectionLabel->setText(QStringLiteral("Selected: %1")
                                      .arg(m_selected->name.isEmpty() ? QStringLiteral("Unknown") : m_selected->name));
        set_themed_style_sheet(m_selectionLabel, QStringLiteral("color: #2c3e50; font-weight: bold;"));
    } else {
        m_selectionLabel->setText(QStringLiteral("No template selected"));
        set_themed_style_sheet(m_selectionLabel, QStringLiteral("color: #7f8c8d;"));
    }
    m_useButton->setEnabled(m_selected.has_value());
}

bool TemplateGalleryWidget::select_template_by_name(const QString& name) {
    for (TemplateCard* card : m_cards) {
        if (card->get_template().name == name) {
            // Takes the same path as a click, so the marking, the label and the signal are the
            // same.
            onCardClicked(card->get_template());
            return true;
        }
    }
    return false;
}

// Emits no signal, so a caller that follows the selection through template_selected has to note
// the clearing itself.
void TemplateGalleryWidget::clear_selection() {
    for (TemplateCard* card : m_cards)
        card->set_selected(false);
    m_selected.reset();
    updateSelectionInfo();
}

void TemplateGalleryWidget::set_templates(std::vector<BuiltinTemplate> templates) {
    m_templates = std::move(templates);
    // Comes before the rebuild; otherwise populate would mark a new card that happens to share the
    // old selection's name. The current filters stay in force for the new list.
    clear_selection();
    _filter_templates();
}

void TemplateGalleryWidget::set_category_filter(std::optional<TemplateCategory> category) {
    int index = 0;
    if (category) {
        const int found = m_category->findData(int(*category));
        // A category that the combo box does not offer leaves the filter as it was, rather than
        // falling back to all.
        if (found < 0)
            return;
        index = found;
    }
    // The rebuild comes from the combo box's change signal, so setting the index it already has
    // does nothing.
    m_category->setCurrentIndex(index);
}

void TemplateGalleryWidget::set_search_text(const QString& text) {
    // Goes through the same delay as typing, so the cards follow about 300 ms later;
    // _filter_templates applies the text at once.
    m_search->setText(text);
}

} // namespace vonnel
