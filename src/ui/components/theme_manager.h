#pragma once

#include "services/theme_mode.h"

#include <QObject>
#include <QPalette>
#include <QSize>
#include <QString>

namespace vonnel {

// Selected rows, items and text, in every theme and in every sheet that draws a selection: white on a blue just
// dark enough to read at 4.5:1.
inline constexpr const char* SELECTION_BACKGROUND = "#2a7ab0";
inline constexpr const char* SELECTION_TEXT = "#ffffff";

// Applies the theme and font size to the whole application and announces changes. Belongs to the GUI
// thread. "In force" means last applied, which differs from the stored value while a preview shows.
class ThemeManager : public QObject {
    Q_OBJECT
public:
    static constexpr int BASE_FONT_SIZE = 16;

    // Reads the stored theme and font size from the settings manager; applies nothing yet.
    explicit ThemeManager(QObject* parent = nullptr);

    double scale_factor() const;
    // A pixel size designed for 16 points, at the font size in force (halves go to the even neighbour).
    int scaled(int value) const;
    QSize scaled_size(int width, int height) const;

    void apply_settings();

    ThemeMode get_theme() const { return m_theme; }
    void set_theme(ThemeMode mode);
    void apply_theme(ThemeMode mode);

    int get_font_size() const { return m_font_size; }
    void set_font_size(int size);
    void apply_font_size(int size);

    QPalette dark_palette() const;
    QPalette light_palette() const;
    QString dark_style_sheet() const;
    QString light_style_sheet() const;

signals:
    void theme_changed(vonnel::ThemeMode mode);
    void font_size_changed(int size);
    // The application's font now has size points: after every apply_font_size, a preview's as well.
    void font_applied(int size);

private:
    struct Colours;
    QString styleSheet(const Colours& c) const;

    ThemeMode m_theme;
    int m_font_size;
};

ThemeManager* get_theme_manager();
// The same as the process-wide manager's methods.
int scaled(int value);
double scale_factor();

} // namespace vonnel
