#include "ui/components/theme_manager.h"

#include "ui/components/theme_style.h"

#include "services/settings_manager.h"
#include "utils/logging.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace vonnel {

namespace {

Logger log() {
    static Logger l = get_logger("vonnel_app.services.theme_manager");
    return l;
}

QApplication* application() {
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

struct PaletteColours {
    const char* window;
    const char* text;
    const char* base;
    const char* link;
    const char* disabled;
};

// The style's own selection blue under white reads at under 4.5:1; its disabled grey stays.
QPalette withReadableSelection(QPalette p) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Highlight, QColor(QLatin1String(SELECTION_BACKGROUND)));
        p.setColor(group, QPalette::HighlightedText, QColor(QLatin1String(SELECTION_TEXT)));
    }
    return p;
}

// Qt draws placeholders in the text colour at half strength, under 4.5:1 on a field: a grey of its own that reads.
QPalette withReadablePlaceholder(QPalette p, const char* colour) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::PlaceholderText, QColor(QLatin1String(colour)));
    return p;
}

QPalette buildPalette(const PaletteColours& c) {
    QPalette p;
    const QColor window(QLatin1String(c.window));
    const QColor text(QLatin1String(c.text));
    const QColor base(QLatin1String(c.base));
    const QColor link(QLatin1String(c.link));
    const QColor white(QStringLiteral("#ffffff"));
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, white);
    p.setColor(QPalette::Link, link);
    p.setColor(QPalette::Highlight, QColor(QLatin1String(SELECTION_BACKGROUND)));
    p.setColor(QPalette::HighlightedText, QColor(QLatin1String(SELECTION_TEXT)));
    const QColor disabled(QLatin1String(c.disabled));
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

} // namespace

// The colours of one style sheet; the light and dark sheets differ in nothing else.
struct ThemeManager::Colours {
    QString text;
    QString tooltipBg;
    QString border;
    QString inputBg;
    QString focus;
    QString buttonBg;
    QString buttonBorder;
    QString buttonHover;
    QString buttonPressed;
    QString scrollBg;
    QString handle;
    QString handleHover;
    QString tabBg;
    QString tabSelected;
    QString headerBg;
    // Controls out of use: a flat background and faint text, so that they do not read as ones in use.
    QString disabledBg;
    QString disabledText;
    QString disabledBorder;
};

ThemeManager::ThemeManager(QObject* parent)
    : QObject(parent), m_theme(get_settings_manager()->get_theme_mode()),
      m_font_size(get_settings_manager()->get_font_size()) {
    qRegisterMetaType<ThemeMode>("vonnel::ThemeMode");
}

double ThemeManager::scale_factor() const {
    return double(m_font_size) / BASE_FONT_SIZE;
}

int ThemeManager::scaled(int value) const {
    return int(std::nearbyint(double(value) * scale_factor()));
}

QSize ThemeManager::scaled_size(int width, int height) const {
    return QSize(scaled(width), scaled(height));
}

QPalette ThemeManager::dark_palette() const {
    // Links read at 4.5:1 on the window and on fields.
    QPalette p = buildPalette({"#1e1e1e", "#dcdcdc", "#2d2d2d", "#4a9be6", "#7f7f7f"});
    p.setColor(QPalette::Button, QColor(QStringLiteral("#2d2d2d")));
    return withReadablePlaceholder(p, "#a0a0a0");
}

QPalette ThemeManager::light_palette() const {
    QPalette p = buildPalette({"#f5f5f5", "#2c3e50", "#ffffff", "#2471a3", "#a0a0a0"});
    p.setColor(QPalette::Button, QColor(QStringLiteral("#f5f5f5")));
    return withReadablePlaceholder(p, "#5f6b6d");
}

QString ThemeManager::styleSheet(const Colours& c) const {
    const auto px = [this](int v) { return QString::number(scaled(v)) + QStringLiteral("px"); };
    QString s;
    s += QStringLiteral("QToolTip { color: %1; background-color: %2; border: 1px solid %3; padding: %4; }\n")
             .arg(c.text, c.tooltipBg, c.border, px(4));
    s += QStringLiteral("QGroupBox { border: 1px solid %1; border-radius: %2; margin-top: %3; padding-top: %4; }\n")
             .arg(c.border, px(4), px(12), px(12));
    s += QStringLiteral("QGroupBox::title { color: %1; subcontrol-origin: margin; left: %2; padding: 0 %3; }\n")
             .arg(c.text, px(8), px(4));
    // A style sheet's minimum height replaces the field's own minimum, which is what its text needs, and lets a
    // short window squeeze the text; the minimum is never below one line of the font and its margins (a combo
    // box takes a pixel more than a line edit at some sizes; a text box's document keeps 4 px above and below).
    const int line = QFontMetrics(QApplication::font()).height();
    const QString inputHeight = QString::number(std::max(scaled(20), line + 3)) + QStringLiteral("px");
    // The text colour is the palette's (the same): one set here would have Qt draw placeholders at half of it,
    // too faint to read.
    s += QStringLiteral("QLineEdit, QSpinBox, QComboBox, QTextEdit, QPlainTextEdit { background-color: %1; "
                        "border: 1px solid %2; border-radius: %3; padding: %4; min-height: %5; }\n")
             .arg(c.inputBg, c.border, px(4), px(6), inputHeight);
    s += QStringLiteral("QTextEdit, QPlainTextEdit { min-height: %1px; }\n").arg(std::max(scaled(20), line + 8));
    // A styled spin box places its arrows inside its padding, which leaves them a line's sliver: they get a
    // column of their own at the right.
    s += QStringLiteral("QSpinBox, QDoubleSpinBox { padding-right: %1; }\n").arg(px(14));
    s += QStringLiteral("QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-origin: border; "
                        "subcontrol-position: top right; width: %1; }\n")
             .arg(px(14));
    s += QStringLiteral("QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; "
                        "subcontrol-position: bottom right; width: %1; }\n")
             .arg(px(14));
    s += QStringLiteral("QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: %1; }\n").arg(c.focus);
    s += QStringLiteral("QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled, QTextEdit:disabled, "
                        "QPlainTextEdit:disabled { background-color: %1; color: %2; border-color: %3; }\n")
             .arg(c.disabledBg, c.disabledText, c.disabledBorder);
    // A button's minimum height too replaces its own, which is what its text needs: never below a line of the
    // font, or a short window squeezes the button's text (a font with tall lines needs more than the size alone
    // says).
    s += QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; border-radius: %3; "
                        "padding: %4 %5; color: %6; min-height: %7px; }\n")
             .arg(c.buttonBg, c.buttonBorder, px(4), px(8), px(16), c.text)
             .arg(std::max(scaled(24), line));
    s += QStringLiteral("QPushButton:hover { background-color: %1; }\n").arg(c.buttonHover);
    s += QStringLiteral("QPushButton:pressed { background-color: %1; }\n").arg(c.buttonPressed);
    s += QStringLiteral("QPushButton:disabled { background-color: %1; color: %2; border-color: %3; }\n")
             .arg(c.disabledBg, c.disabledText, c.disabledBorder);
    s += QStringLiteral("QScrollBar:vertical { background-color: %1; width: %2; }\n").arg(c.scrollBg, px(14));
    s += QStringLiteral("QScrollBar::handle:vertical { background-color: %1; border-radius: %2; min-height: %3; }\n")
             .arg(c.handle, px(4), px(24));
    s += QStringLiteral("QScrollBar::handle:vertical:hover { background-color: %1; }\n").arg(c.handleHover);
    s += QStringLiteral("QScrollBar:horizontal { background-color: %1; height: %2; }\n").arg(c.scrollBg, px(14));
    s += QStringLiteral("QScrollBar::handle:horizontal { background-color: %1; border-radius: %2; min-width: %3; }\n")
             .arg(c.handle, px(4), px(24));
    s += QStringLiteral("QTabWidget::pane { border: 1px solid %1; }\n").arg(c.border);
    s += QStringLiteral("QTabBar::tab { background-color: %1; border: 1px solid %2; padding: %3 %4; color: %5; }\n")
             .arg(c.tabBg, c.border, px(10), px(20), c.text);
    s += QStringLiteral("QTabBar::tab:selected { background-color: %1; }\n").arg(c.tabSelected);
    s += QStringLiteral("QTableView { gridline-color: %1; }\n").arg(c.border);
    s += QStringLiteral("QTableView::item { padding: %1; }\n").arg(px(4));
    s += QStringLiteral("QHeaderView::section { background-color: %1; border: 1px solid %2; padding: %3; "
                        "color: %4; }\n")
             .arg(c.headerBg, c.border, px(6), c.text);
    s += QStringLiteral("QListWidget::item { padding: %1; }\n").arg(px(8));
    s += QStringLiteral("QCheckBox::indicator, QRadioButton::indicator { width: %1; height: %2; }\n")
             .arg(px(18), px(18));
    s += QStringLiteral("QDialog { padding: %1; }\n").arg(px(16));
    return s;
}

QString ThemeManager::dark_style_sheet() const {
    return styleSheet({QStringLiteral("#dcdcdc"), QStringLiteral("#2d2d2d"), QStringLiteral("#3d3d3d"),
                       QStringLiteral("#2d2d2d"), QStringLiteral("#2a82da"), QStringLiteral("#3d3d3d"),
                       QStringLiteral("#4d4d4d"), QStringLiteral("#4d4d4d"), QStringLiteral("#2d2d2d"),
                       QStringLiteral("#2d2d2d"), QStringLiteral("#4d4d4d"), QStringLiteral("#5d5d5d"),
                       QStringLiteral("#2d2d2d"), QStringLiteral("#3d3d3d"), QStringLiteral("#2d2d2d"),
                       QStringLiteral("#1e1e1e"), QStringLiteral("#6f6f6f"), QStringLiteral("#333333")});
}

QString ThemeManager::light_style_sheet() const {
    return styleSheet({QStringLiteral("#2c3e50"), QStringLiteral("#ffffff"), QStringLiteral("#bdc3c7"),
                       QStringLiteral("#ffffff"), QStringLiteral("#3498db"), QStringLiteral("#ecf0f1"),
                       QStringLiteral("#bdc3c7"), QStringLiteral("#bdc3c7"), QStringLiteral("#95a5a6"),
                       QStringLiteral("#ecf0f1"), QStringLiteral("#bdc3c7"), QStringLiteral("#95a5a6"),
                       QStringLiteral("#ecf0f1"), QStringLiteral("#ffffff"), QStringLiteral("#ecf0f1"),
                       QStringLiteral("#ebebeb"), QStringLiteral("#a0a0a0"), QStringLiteral("#d5d5d5")});
}

void ThemeManager::apply_theme(ThemeMode mode) {
    QApplication* app = application();
    if (!app) {
        log()->warn("No QApplication instance found");
        return;
    }
    const ThemeMode previous = m_theme;
    m_theme = mode;
    ThemeStyle::install();
    switch (mode) {
    case ThemeMode::SYSTEM:
        app->setStyleSheet(QString());
        QApplication::setPalette(
            withReadableSelection(withReadablePlaceholder(QApplication::style()->standardPalette(), "#666666")));
        log()->info("Applied system theme");
        break;
    case ThemeMode::DARK:
        QApplication::setPalette(dark_palette());
        app->setStyleSheet(dark_style_sheet());
        log()->info("Applied dark theme");
        break;
    case ThemeMode::LIGHT:
        QApplication::setPalette(light_palette());
        app->setStyleSheet(light_style_sheet());
        log()->info("Applied light theme");
        break;
    }
    if (previous != mode)
        emit theme_changed(mode);
}

void ThemeManager::apply_font_size(int size) {
    if (!application()) {
        log()->warn("No QApplication instance found");
        return;
    }
    m_font_size = size;
    QFont font = QApplication::font();
    font.setPointSize(size);
    QApplication::setFont(font);
    apply_theme(m_theme);
    log()->debug("Applied font size: {}", size);
    emit font_applied(size);
}

void ThemeManager::set_theme(ThemeMode mode) {
    get_settings_manager()->set_theme_mode(mode);
    if (mode != m_theme)
        apply_theme(mode);
}

void ThemeManager::set_font_size(int size) {
    size = std::clamp(size, SettingsManager::MIN_FONT_SIZE, SettingsManager::MAX_FONT_SIZE);
    get_settings_manager()->set_font_size(size);
    if (size != m_font_size) {
        m_font_size = size;
        apply_font_size(size);
        emit font_size_changed(size);
    }
}

void ThemeManager::apply_settings() {
    apply_theme(m_theme);
    apply_font_size(m_font_size);
    log()->info("Applied settings: theme={}, font_size={}", toString(m_theme), m_font_size);
}

ThemeManager* get_theme_manager() {
    // Never destroyed: it outlives the application object, whose teardown must not reach it.
    static ThemeManager* instance = new ThemeManager;
    return instance;
}

int scaled(int value) {
    return get_theme_manager()->scaled(value);
}

double scale_factor() {
    return get_theme_manager()->scale_factor();
}

} // namespace vonnel
