#pragma once

#include "templates/builtin_templates.h"

#include <QFrame>

class QToolButton;

namespace vonnel {

// Colour of each template category on cards and in the preview header.
QString category_color(TemplateCategory category);
// "thank_you" as "Thank You".
QString category_badge_text(TemplateCategory category);

// One template in the gallery: badge, eye button, name, description and subject.
class TemplateCard : public QFrame {
    Q_OBJECT
public:
    explicit TemplateCard(const BuiltinTemplate& templ, QWidget* parent = nullptr);

    void set_selected(bool selected);
    bool is_selected() const { return m_selected; }
    const BuiltinTemplate& get_template() const { return m_template; }
    QToolButton* preview_button() const { return m_previewButton; }

    // Texts as the card shows them.
    static QString description_text(const QString& description);
    // A card width given at the default text size, at the size in force (never narrower).
    static int width_at_size(int width);
    static QString subject_text(const QString& subject);

signals:
    void clicked(const vonnel::BuiltinTemplate& templ);
    void double_clicked(const vonnel::BuiltinTemplate& templ);
    void preview_requested(const vonnel::BuiltinTemplate& templ);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applyStyle();

    BuiltinTemplate m_template;
    bool m_selected = false;
    bool m_hovered = false;
    QToolButton* m_previewButton = nullptr;
};

} // namespace vonnel
