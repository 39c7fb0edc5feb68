#include "support/layout_check.h"

#include "services/theme_manager.h"
#include "ui/components/button_width.h"
#include "ui/components/theme_colours.h"

#include <QtTest>
#include <QtWidgets>

namespace vonnel::test {

namespace {

QString describe(const QWidget* w) {
    const QString name = w->objectName().isEmpty() ? QString() : QStringLiteral("#") + w->objectName();
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    return QString::fromLatin1(w->metaObject()->className()) + name +
           (text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(text.left(30)));
}

bool labelIsCut(const QLabel* label) {
    if (label->text().isEmpty())
        return false;
    return label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                             : label->width() < label->minimumSizeHint().width();
}

// The width the button's text, icon and the style's margins take.
int buttonNeed(const QAbstractButton* button) {
    auto* push = qobject_cast<const QPushButton*>(button);
    if (!push)
        return button->sizeHint().width();
    return push_button_text_need(push);
}

bool buttonIsCut(const QAbstractButton* button) {
    if (button->text().isEmpty())
        return false;
    if (auto* tool = qobject_cast<const QToolButton*>(button))
        return tool->toolButtonStyle() != Qt::ToolButtonIconOnly && button->width() < buttonNeed(button);
    if (!qobject_cast<const QPushButton*>(button) && !qobject_cast<const QCheckBox*>(button) &&
        !qobject_cast<const QRadioButton*>(button))
        return false;
    return button->width() < buttonNeed(button);
}

// Whether an input field has less height than its text needs, its frame and padding included: the text is cut
// at the top and bottom. A text box must show at least one whole line. Fields that are parts of a combo box or
// spin box are sized by their owner, which is checked instead.
bool inputIsCut(const QWidget* w) {
    if (auto* box = qobject_cast<const QAbstractScrollArea*>(w)) {
        if (!qobject_cast<const QTextEdit*>(w) && !qobject_cast<const QPlainTextEdit*>(w))
            return false;
        const QTextDocument* document = qobject_cast<const QTextEdit*>(w)
                                            ? static_cast<const QTextEdit*>(w)->document()
                                            : static_cast<const QPlainTextEdit*>(w)->document();
        return box->viewport()->height() < qCeil(document->documentMargin()) + w->fontMetrics().height();
    }
    if (qobject_cast<const QLineEdit*>(w)) {
        const QWidget* owner = w->parentWidget();
        if (qobject_cast<const QComboBox*>(owner) || qobject_cast<const QAbstractSpinBox*>(owner))
            return false;
    } else if (!qobject_cast<const QComboBox*>(w) && !qobject_cast<const QAbstractSpinBox*>(w)) {
        return false;
    }
    return w->height() < w->minimumSizeHint().height();
}

void collect(QWidget* parent, QWidget* window, bool labels, QStringList& out) {
    // Scroll areas place their own parts (viewport, bars, corner); only what they show is checked.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
        if (QWidget* viewport = area->viewport())
            for (QWidget* child : viewport->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (child->isVisibleTo(window) && !child->isWindow()) {
                    // Without a horizontal bar whatever is wider than the viewport can never be seen.
                    if (labels && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                        child->width() > viewport->width())
                        out << QStringLiteral("%1 is wider than its scroll area").arg(describe(child));
                    collect(child, window, labels, out);
                }
        return;
    }
    // A tab bar places its own scroll buttons; tabs that do not fit scroll, as designed.
    if (qobject_cast<QTabBar*>(parent))
        return;
    QList<QWidget*> children;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisibleTo(window) && !child->isWindow() && child->width() > 0 && child->height() > 0)
            children << child;
    for (int i = 0; i < children.size(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(children[i]); labels && label && labelIsCut(label))
            out << QStringLiteral("%1 is cut").arg(describe(label));
        if (auto* button = qobject_cast<QAbstractButton*>(children[i]); labels && button && buttonIsCut(button))
            out << QStringLiteral("%1 is cut: %2 px of %3")
                       .arg(describe(button))
                       .arg(button->width())
                       .arg(buttonNeed(button));
        if (labels && inputIsCut(children[i]))
            out << QStringLiteral("%1 is cut: %2 px high").arg(describe(children[i])).arg(children[i]->height());
        for (int j = i + 1; j < children.size(); ++j)
            if (children[i]->geometry().intersects(children[j]->geometry()))
                out << QStringLiteral("%1 overlaps %2").arg(describe(children[i]), describe(children[j]));
    }
    for (QWidget* child : children)
        collect(child, window, labels, out);
}

} // namespace

QStringList layout_problems(QWidget* window) {
    QStringList problems;
    if (window->width() > 1280 || window->height() > 800)
        problems << QStringLiteral("%1 is %2x%3, larger than 1280x800")
                        .arg(describe(window))
                        .arg(window->width())
                        .arg(window->height());
    collect(window, window, true, problems);
    return problems;
}

QStringList overlapping_widgets(QWidget* window) {
    QStringList out;
    collect(window, window, false, out);
    return out;
}

namespace {

const QRegularExpression TEXT_COLOUR(QStringLiteral("(?<![-\\w])color\\s*:\\s*([^;}]+)"));
const QRegularExpression BACKGROUND(QStringLiteral("(?<![-\\w])background(-color)?\\s*:\\s*([^;}]+)"));

bool sheetHasColour(const QString& sheet, const QRegularExpression& property, int group, const QColor& colour) {
    for (auto it = property.globalMatch(sheet); it.hasNext();)
        if (QColor::fromString(it.next().captured(group).trimmed()) == colour)
            return true;
    return false;
}

// Whether the label's own or an enclosing widget's style sheet fixes its text colour.
bool textColourIsFixed(const QWidget* label, const QColor& text) {
    for (const QWidget* w = label; w; w = w->parentWidget())
        if (sheetHasColour(w->styleSheet(), TEXT_COLOUR, 1, text))
            return true;
    return false;
}

} // namespace

QStringList low_contrast_labels(QWidget* window, const QImage& picture) {
    QStringList out;
    const bool dark = get_theme_manager()->get_theme() == ThemeMode::DARK;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // Disabled text may be faint; a label without text draws a picture.
        if (label->text().isEmpty() || !label->isVisibleTo(window) || !label->isEnabled())
            continue;
        const QRect shown = label->visibleRegion().boundingRect();
        if (shown.isEmpty())
            continue;
        const QRect area = QRect(label->mapTo(window, shown.topLeft()), shown.size()).intersected(picture.rect());
        // What is drawn behind the text is the colour most of the label's pixels have.
        QHash<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ++counts[picture.pixel(x, y) | 0xff000000u];
        if (counts.isEmpty())
            continue;
        const QRgb behind = std::max_element(counts.cbegin(), counts.cend()).key();
        const QColor text = label->palette().color(QPalette::Active, label->foregroundRole());
        const double ratio = contrast_ratio(text, QColor(behind));
        // The light look keeps the accent and hint colours its screens were designed with; so does a label
        // that fixes both its colours (a badge), which looks the same in every theme. Elsewhere the dark look is
        // ours to make readable, so there every colour counts.
        const bool ownColours = sheetHasColour(label->styleSheet(), TEXT_COLOUR, 1, text) &&
                                sheetHasColour(label->styleSheet(), BACKGROUND, 2, QColor(behind));
        const bool designed = dark ? ownColours : textColourIsFixed(label, text);
        if (ratio < 3.0 && !designed)
            out << QStringLiteral("%1 is hard to read: %2 on %3 (%4:1)")
                       .arg(describe(label), text.name(), QColor(behind).name())
                       .arg(ratio, 0, 'f', 1);
    }
    return out;
}

bool fits_default_screen(const QWidget* window) {
    const QSize size = window->frameGeometry().size();
    return size.width() <= 1280 && size.height() <= 800;
}

QString save_screenshot(QWidget* window, const QString& name) {
    const QString file = QStringLiteral(VONNEL_BINARY_DIR "/") + name + QStringLiteral(".png");
    window->grab().save(file);
    return file;
}

void add_theme_rows() {
    QTest::addColumn<ScreenLook>("look");
    QTest::newRow("light") << ScreenLook::Light;
    QTest::newRow("dark, 16 pt") << ScreenLook::DarkLarge;
    QTest::newRow("light, 10 pt") << ScreenLook::LightSmall;
}

ScreenTheme::ScreenTheme(ScreenLook look) : m_look(look) {
    if (m_look == ScreenLook::Light)
        return;
    m_fontSize = get_theme_manager()->get_font_size();
    m_font = QApplication::font();
    get_theme_manager()->apply_theme(m_look == ScreenLook::DarkLarge ? ThemeMode::DARK : ThemeMode::LIGHT);
    get_theme_manager()->apply_font_size(m_look == ScreenLook::DarkLarge ? 16 : 10);
}

ScreenTheme::~ScreenTheme() {
    if (m_look == ScreenLook::Light)
        return;
    get_theme_manager()->apply_theme(ThemeMode::SYSTEM);
    get_theme_manager()->apply_font_size(m_fontSize);
    // The manager's size need not be the one the application started with; the next light row must look
    // like the first.
    QApplication::setFont(m_font);
}

QString look_suffix(ScreenLook look) {
    switch (look) {
    case ScreenLook::DarkLarge:
        return QStringLiteral("_dark");
    case ScreenLook::LightSmall:
        return QStringLiteral("_10pt");
    case ScreenLook::Light:
        break;
    }
    return QString();
}

QStringList show_check_and_save(QWidget* window, const QString& name) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return {QStringLiteral("%1 was never shown").arg(describe(window))};
    QCoreApplication::processEvents();
    QStringList problems = layout_problems(window);
    const QImage picture = window->grab().toImage();
    problems << low_contrast_labels(window, picture);
    if (!picture.save(QStringLiteral(VONNEL_BINARY_DIR "/") + name + QStringLiteral(".png")))
        problems << QStringLiteral("could not save %1.png").arg(name);
    return problems;
}

} // namespace vonnel::test
