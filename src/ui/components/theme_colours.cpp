#include "ui/components/theme_colours.h"

#include "ui/components/text_size.h"
#include "ui/components/theme_manager.h"

#include <QRegularExpression>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace vonnel {

namespace {

constexpr const char* SHEET_PROPERTY = "vonnelThemedSheet";

// Readable on the dark window and surface alike; the same the settings page uses for its title and hints.
const QColor DARK_HEADING(QStringLiteral("#ecf0f1"));
const QColor DARK_TEXT(QStringLiteral("#b0b8c0"));
const QColor DARK_SURFACE(QStringLiteral("#2d2d2d"));
// The darkest window colour of the light looks (the system's and the light theme's are lighter).
const QColor LIGHT_SURFACE(QStringLiteral("#ececec"));
constexpr double MIN_TEXT_CONTRAST = 4.5;
constexpr double LIGHT_BACKGROUND = 0.7; // relative luminance above which a background is swapped
constexpr double LIGHT_TEXT = 0.6;       // and above which a text colour is light

double channel(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// A plain colour value ("#666", "white"); gradients, rgba() and "transparent" are left alone.
QColor plainColour(const QString& value) {
    const QString v = value.trimmed();
    if (v.contains(QLatin1Char('(')) || v.compare(QLatin1String("transparent"), Qt::CaseInsensitive) == 0)
        return {};
    return QColor::fromString(v);
}

const QRegularExpression& textRule() {
    static const QRegularExpression text(QStringLiteral("(?<![-\\w])(color\\s*:)([^;}]*)"));
    return text;
}

// The rule's own text colour, if it sets one.
QColor ruleText(const QString& block) {
    const QRegularExpressionMatch m = textRule().match(block);
    return m.hasMatch() ? plainColour(m.captured(2)) : QColor();
}

// inherited: the text colour the rule's widget has from an earlier rule of its sheet (a button's hover rule sets
// only its background), or invalid.
QString themeBlock(QString block, bool dark, const QColor& inherited = QColor()) {
    static const QRegularExpression background(QStringLiteral("(?<![-\\w])(background(?:-color)?\\s*:)([^;}]*)"));
    const QRegularExpression& text = textRule();
    const QColor ownText = ruleText(block);
    const QColor drawnText = ownText.isValid() ? ownText : inherited;
    // Rules without a background of their own are drawn on the window or on a group's surface: text has to read
    // on both, so it is weighed against the harder of the two.
    QColor behind = dark ? DARK_SURFACE : LIGHT_SURFACE;
    // A background of its own that the theme leaves (a badge, a coloured button) keeps its hue in every theme; light
    // text on it reads because the background is darkened where it must be.
    bool ownBackground = false;
    QString out;
    qsizetype last = 0;
    for (auto it = background.globalMatch(block); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QColor colour = plainColour(m.captured(2));
        const bool light = colour.isValid() && luminance(colour) > LIGHT_BACKGROUND;
        const bool swap = dark && light;
        if (swap)
            colour = DARK_SURFACE;
        if (colour.isValid()) {
            ownBackground = !swap && !(light && !dark);
            if (ownBackground && drawnText.isValid() && luminance(drawnText) > luminance(colour))
                colour = readable_text_colour(colour, {drawnText}); // the same search serves a background
            behind = colour;
        }
        out += block.mid(last, m.capturedStart(2) - last) +
               (colour.isValid() ? QLatin1Char(' ') + colour.name() : m.captured(2));
        last = m.capturedEnd(2);
    }
    block = out + block.mid(last);
    out.clear();
    last = 0;
    for (auto it = text.globalMatch(block); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QColor colour = plainColour(m.captured(2));
        QString value = m.captured(2);
        if (colour.isValid() && contrast_ratio(colour, behind) < MIN_TEXT_CONTRAST) {
            if (ownBackground)
                value = QLatin1Char(' ') + readable_text_colour(colour, {behind}).name(); // dark text on its own colour
            else if (dark)
                value = QLatin1Char(' ') + (colour.lightnessF() < 0.3 ? DARK_HEADING : DARK_TEXT).name();
            else if (luminance(colour) < LIGHT_TEXT) // light text is meant for a dark parent's background
                value = QLatin1Char(' ') + readable_text_colour(colour, {behind}).name();
        }
        out += block.mid(last, m.capturedStart(2) - last) + value;
        last = m.capturedEnd(2);
    }
    return out + block.mid(last);
}

} // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor text_colour_on(const QColor& background) {
    const QColor white(Qt::white), black(Qt::black);
    if (!background.isValid())
        return white;
    return contrast_ratio(white, background) >= contrast_ratio(black, background) ? white : black;
}

QColor readable_text_colour(QColor colour, const QList<QColor>& backgrounds) {
    if (!colour.isValid() || backgrounds.isEmpty())
        return colour;
    double light = 0;
    for (const QColor& b : backgrounds)
        light += luminance(b);
    const bool onLight = light / double(backgrounds.size()) > 0.18; // where black and white read alike
    const auto reads = [&] {
        return std::all_of(backgrounds.cbegin(), backgrounds.cend(),
                           [&](const QColor& b) { return contrast_ratio(colour, b) >= MIN_TEXT_CONTRAST; });
    };
    for (int step = 0; step < 40 && !reads(); ++step)
        colour = onLight ? colour.darker(110) : colour.lighter(110);
    return colour;
}

QString themed_style_sheet(const QString& given) {
    const QString sheet = resolve_text_sizes(given);
    const bool dark = get_theme_manager()->get_theme() == ThemeMode::DARK;
    // Each rule's text is weighed against that rule's own background.
    static const QRegularExpression rule(QStringLiteral("\\{([^}]*)\\}"));
    if (!sheet.contains(QLatin1Char('{')))
        return themeBlock(sheet, dark);
    QString out;
    qsizetype last = 0;
    QColor sheetText; // the first rule's text colour, which a state's rule (hover, pressed) keeps
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString selector = sheet.mid(last, m.capturedStart(1) - last);
        // Disabled text may be faint, and a disabled look is meant to look so.
        const bool disabled = selector.contains(QLatin1String(":disabled"));
        if (!sheetText.isValid() && !disabled)
            sheetText = ruleText(m.captured(1));
        out += selector + (disabled ? m.captured(1) : themeBlock(m.captured(1), dark, sheetText));
        last = m.capturedEnd(1);
    }
    return out + sheet.mid(last);
}

namespace {

void restyle(QWidget* widget) {
    widget->setStyleSheet(themed_style_sheet(widget->property(SHEET_PROPERTY).toString()));
}

} // namespace

void set_themed_style_sheet(QWidget* widget, const QString& sheet) {
    const bool following = widget->property(SHEET_PROPERTY).isValid();
    widget->setProperty(SHEET_PROPERTY, sheet);
    widget->setStyleSheet(themed_style_sheet(sheet));
    if (following)
        return;
    ThemeManager* theme = get_theme_manager();
    QObject::connect(theme, &ThemeManager::theme_changed, widget, [widget] { restyle(widget); });
    // Every size put in force, a preview's as well as a saved one.
    QObject::connect(theme, &ThemeManager::font_applied, widget, [widget] { restyle(widget); });
}

} // namespace vonnel
