#pragma once

#include "templates/builtin_templates.h"

#include <QWidget>
#include <optional>
#include <vector>

class QBoxLayout;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vonnel {

class TemplateCard;

// Picks a built-in template: a grid of cards that adapts its columns to the width, a delayed search and a
// category filter, one selection, and confirmation by double click or "Use Template".
class TemplateGalleryWidget : public QWidget {
    Q_OBJECT
public:
    // No list means the built-in templates.
    explicit TemplateGalleryWidget(std::optional<std::vector<BuiltinTemplate>> templates = std::nullopt,
                                   QWidget* parent = nullptr);

    const BuiltinTemplate* get_selected_template() const { return m_selected ? &*m_selected : nullptr; }
    // Only cards now shown count; true when one was selected (emits template_selected).
    bool select_template_by_name(const QString& name);
    void clear_selection();
    void set_templates(std::vector<BuiltinTemplate> templates);
    void set_category_filter(std::optional<TemplateCategory> category);
    void set_search_text(const QString& text);

    // Rebuilds the grid from the current filters now (the search's timer calls this).
    void _filter_templates();
    int column_count() const;

    const std::vector<TemplateCard*>& cards() const { return m_cards; }
    QLineEdit* search_edit() const { return m_search; }
    QComboBox* category_combo() const { return m_category; }
    QLabel* count_label() const { return m_count; }
    QLabel* selection_label() const { return m_selectionLabel; }
    QPushButton* use_button() const { return m_useButton; }
    QGridLayout* grid() const { return m_grid; }

signals:
    void template_selected(const vonnel::BuiltinTemplate& templ);
    void template_confirmed(const vonnel::BuiltinTemplate& templ);
    void preview_requested(const vonnel::BuiltinTemplate& templ);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void populate(std::optional<TemplateCategory> category, const QString& search);
    // Puts the built cards into the grid, row by row, in that many columns.
    void placeCards(int columns);
    void onCardClicked(const BuiltinTemplate& templ);
    void updateSelectionInfo();

    std::vector<BuiltinTemplate> m_templates;
    std::vector<TemplateCard*> m_cards;
    std::optional<BuiltinTemplate> m_selected;
    QBoxLayout* m_filters = nullptr;
    QLineEdit* m_search = nullptr;
    QComboBox* m_category = nullptr;
    QLabel* m_count = nullptr;
    QGridLayout* m_grid = nullptr;
    QLabel* m_selectionLabel = nullptr;
    QPushButton* m_useButton = nullptr;
    QTimer* m_searchTimer = nullptr;
    int m_columns = 0;
};

} // namespace vonnel
