#pragma once

#include "templates/builtin_templates.h"
#include "ui/widgets/template_card.h"

#include <QWidget>
#include <optional>
#include <vector>

class QComboBox;
class QGridLayout;

namespace vonnel {

// The gallery widget's card, as the campaign screens call it beside the older card below.
using TemplateCardWidget = vonnel::TemplateCard;

namespace campaigns {

class TemplateCard;

// The editor module's older picker: three fixed columns of cards and a category filter; no screen builds it.
class TemplateGallery : public QWidget {
    Q_OBJECT
public:
    explicit TemplateGallery(QWidget* parent = nullptr);

    const BuiltinTemplate* get_selected_template() const { return m_selected ? &*m_selected : nullptr; }
    // Only cards now shown count; true (and template_selected emitted) when one was found.
    bool select_template_by_name(const QString& name);

    const std::vector<TemplateCard*>& cards() const { return m_cards; }
    QComboBox* category_combo() const { return m_category; }
    QGridLayout* grid() const { return m_grid; }

signals:
    void template_selected(const vonnel::BuiltinTemplate& templ);

private:
    void fill();
    void onCardClicked(const BuiltinTemplate& templ);

    std::vector<TemplateCard*> m_cards;
    std::optional<BuiltinTemplate> m_selected;
    QComboBox* m_category = nullptr;
    QGridLayout* m_grid = nullptr;
};

} // namespace campaigns
} // namespace vonnel
