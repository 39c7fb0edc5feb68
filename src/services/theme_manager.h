#pragma once

#include <QObject>

namespace vonnel {

// Placeholder until the theme service lands.
class ThemeManager : public QObject {
    Q_OBJECT
public:
    void apply_settings() {}
};

inline ThemeManager* get_theme_manager() {
    static ThemeManager m;
    return &m;
}

} // namespace vonnel
