#pragma once

#include "templates/builtin_templates.h"

#include <QFrame>

namespace vonnel::campaigns {

// The editor module's older, simpler template card; no screen builds it (the editor uses the gallery widget's).
class TemplateCard : public QFrame {
    Q_OBJECT
public:
    explicit TemplateCard(const BuiltinTemplate& templ, QWidget* parent = nullptr);

    void set_selected(bool selected);
    bool is_selected() const { return m_selected; }
    const BuiltinTemplate& get_template() const { return m_template; }

    // "thank_you" as "Thank You".
    static QString badge_text(TemplateCategory category);
    // The first 80 characters, then "..." when longer.
    static QString description_text(const QString& description);

signals:
    void clicked(const vonnel::BuiltinTemplate& templ);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyStyle();

    BuiltinTemplate m_template;
    bool m_selected = false;
};

} // namespace vonnel::campaigns
