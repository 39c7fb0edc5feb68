/*
 * Shows the built-in templates as cards in a scrolling grid under a category filter. fill makes
 * the cards anew at construction and whenever the category changes. A click on a card and
 * select_template_by_name both end in onCardClicked, which marks one card, stores a copy in
 * m_selected and emits template_selected. The choice outlives the cards: it stays while the filter
 * leaves its card out, and fill marks the card again, without a signal, once it is back.
 */
#include "ui/campaigns/template_gallery.h"
#include "ui/components/tab_order.h"

#include "ui/campaigns/template_card.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vonnel::campaigns {

TemplateGallery::TemplateGallery(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Filter by category:"), this));
    m_category = new QComboBox(this);
    // Added without data: currentData is then invalid, which fill takes as no filter.
    m_category->addItem(QStringLiteral("All Templates"));
    const QList<QPair<QString, QString>>& names = template_category_display_names();
    for (int i = 0; i < names.size(); ++i)
        m_category->addItem(names[i].second, names[i].first);
    row->addWidget(m_category);
    row->addStretch();
    layout->addLayout(row);
    auto* scroll = new QScrollArea(this);
    keep_focus_in_view(scroll); // Tab goes to what it holds, which it scrolls into view
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget(scroll);
    m_grid = new QGridLayout(holder);
    m_grid->setSpacing(12);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);
    // Connected only now, because adding the first entry moves the index from -1 to 0 and fill
    // would have run before m_grid existed. The first fill is therefore called by hand.
    connect(m_category, &QComboBox::currentIndexChanged, this, &TemplateGallery::fill);
    fill();
}

void TemplateGallery::fill() {
    for (TemplateCard* card : m_cards) {
        m_grid->removeWidget(card);
        card->hide();
        // Deletion waits for the event loop, so the card has to leave the grid and be hidden
        // first, or it would still show among the new ones.
        card->deleteLater();
    }
    m_cards.clear();
    const QVariant category = m_category->currentData();
    int index = 0;
    for (const BuiltinTemplate& t : builtin_templates()) {
        if (category.isValid() && toString(t.category) != category.toString())
            continue;
        auto* card = new TemplateCard(t, m_grid->parentWidget());
        connect(card, &TemplateCard::clicked, this, &TemplateGallery::onCardClicked);
        // index counts only the cards shown, so the filter leaves no gaps: the fifth card shown
        // has index 4 and goes to row 1, column 1.
        m_grid->addWidget(card, index / 3, index % 3);
        m_cards.push_back(card);
        ++index;
    }
    place_in_tab_order(m_grid->parentWidget());
    if (m_selected) {
        for (TemplateCard* card : m_cards) {
            if (card->get_template().name == m_selected->name) {
                card->set_selected(true);
                break;
            }
        }
    }
}

void TemplateGallery::onCardClicked(const BuiltinTemplate& templ) {
    // templ may refer to a card's own member; with a copy, the steps below do not depend on that
    // card.
    const BuiltinTemplate chosen = templ;
    for (TemplateCard* card : m_cards)
        card->set_selected(false);
    for (TemplateCard* card : m_cards) {
        if (card->get_template() == chosen) {
            card->set_selected(true);
            break;
        }
    }
    // Stored before the signal, so that a slot calling get_selected_template already gets the new
    // choice.
    m_selected = chosen;
    emit template_selected(*m_selected);
}

bool TemplateGallery::select_template_by_name(const QString& name) {
    for (TemplateCard* card : m_cards) {
        if (card->get_template().name == name) {
            onCardClicked(card->get_template());
            return true;
        }
    }
    return false;
}

} // namespace vonnel::campaigns
