#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QHBoxLayout;

namespace vonnel {

class ProviderCard;

// A row of cards of which at most one is selected; a click on the selected card changes nothing.
class CardSelectionGroup : public QWidget {
    Q_OBJECT
public:
    explicit CardSelectionGroup(QWidget* parent = nullptr);

    void add_card(ProviderCard* card);
    std::optional<QString> get_selected() const { return m_selected; }
    // Emits selection_changed whenever a card of the group ends up selected, also the one already selected.
    void set_selected(const std::optional<QString>& card_id);
    void set_card_enabled(const QString& card_id, bool enabled, const QString& tooltip = QString());
    ProviderCard* get_card(const QString& card_id) const;
    void clear_selection();

signals:
    void selection_changed(const QString& card_id);

private:
    void onCardClicked(const QString& card_id);

    QHBoxLayout* m_layout = nullptr;
    QList<ProviderCard*> m_cards; // in the order added
    std::optional<QString> m_selected;
};

} // namespace vonnel
