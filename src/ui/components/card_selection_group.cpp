/*
 * Lays provider cards in a row and keeps one of them at most as the choice, remembered by id in
 * m_selected. A click runs through onCardClicked to set_selected, which unmarks the old card,
 * marks the new one and emits selection_changed. A call of set_selected from code emits it too,
 * while clear_selection is silent.
 */
#include "ui/components/card_selection_group.h"

#include "ui/components/provider_card.h"
#include "ui/components/theme_manager.h"
#include "utils/logging.h"

#include <QHBoxLayout>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.components.selection_card");
    return l;
}
} // namespace

CardSelectionGroup::CardSelectionGroup(QWidget* parent) : QWidget(parent) {
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(scaled(12));
    // Not a fixed height, which is the height for the hinted width: narrower cards wrap to more lines.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CardSelectionGroup::add_card(ProviderCard* card) {
    // Ids must be unique, because get_card returns the first match. A second card with the same id
    // is left out of both the list and the layout.
    if (get_card(card->card_id())) {
        logger()->warn("Card with ID '{}' already exists in group", card->card_id());
        return;
    }
    m_cards.append(card);
    m_layout->addWidget(card);
    // The id is read once and captured by value, so a card's id must not change after it is added.
    const QString id = card->card_id();
    connect(card, &ProviderCard::clicked, this, [this, id] { onCardClicked(id); });
}

void CardSelectionGroup::set_selected(const std::optional<QString>& card_id) {
    if (m_selected)
        if (ProviderCard* old = get_card(*m_selected))
            old->set_selected(false);
    // Null leaves nothing chosen and emits nothing; an id without a card is stored, but marks no
    // card and emits nothing.
    m_selected = card_id;
    if (card_id)
        if (ProviderCard* card = get_card(*card_id)) {
            card->set_selected(true);
            emit selection_changed(*card_id);
        }
}

void CardSelectionGroup::set_card_enabled(const QString& card_id, bool enabled, const QString& tooltip) {
    ProviderCard* card = get_card(card_id);
    if (!card) {
        logger()->warn("Card '{}' not found in group", card_id);
        return;
    }
    // The card's method takes the opposite flag, hence the negation.
    card->set_disabled_with_tooltip(!enabled, tooltip);
}

ProviderCard* CardSelectionGroup::get_card(const QString& card_id) const {
    for (ProviderCard* card : m_cards)
        if (card->card_id() == card_id)
            return card;
    return nullptr;
}

void CardSelectionGroup::clear_selection() {
    if (m_selected)
        if (ProviderCard* card = get_card(*m_selected))
            card->set_selected(false);
    m_selected.reset();
}

void CardSelectionGroup::onCardClicked(const QString& card_id) {
    // A second click on the chosen card neither unmarks it nor emits again. While nothing is
    // chosen, the empty optional equals no id, so the first click goes through.
    if (m_selected == card_id)
        return;
    set_selected(card_id);
}

} // namespace vonnel
