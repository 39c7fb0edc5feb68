#pragma once

#include "models/tag.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <functional>
#include <optional>

class QFrame;
class QLineEdit;

namespace vonnel {

// The small form for one tag's name, description and colour. Name rules and duplicates are the caller's.
class TagEditDialog : public HelpButtonMixin<TagEditDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "subscriber_list";
    struct Data {
        QString name;
        std::optional<QString> description;
        std::optional<QString> color;
    };

    explicit TagEditDialog(QWidget* parent = nullptr, std::optional<Tag> tag = std::nullopt);

    Data get_data() const;
    // Stores what Save was given; the form closes only when it returns true, and otherwise keeps what was typed.
    void set_store(std::function<bool(const Data&)> store) { m_store = std::move(store); }

    QLineEdit* name_edit() const { return m_name; }
    QLineEdit* description_edit() const { return m_description; }
    void set_color(const std::optional<QString>& color);
    void clear_color();

private:
    void chooseColor();
    void updatePreview();
    void onSave();

    std::optional<Tag> m_tag;
    std::function<bool(const Data&)> m_store;
    std::optional<QString> m_color;
    QLineEdit* m_name;
    QLineEdit* m_description;
    QFrame* m_preview;
};

} // namespace vonnel
