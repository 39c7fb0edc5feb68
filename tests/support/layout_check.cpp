#include "support/layout_check.h"

#include "services/theme_manager.h"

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

// The width the button's text, icon and the style's margins take. A push button's own hint also holds the
// style's smallest width for buttons with text (80 px in Fusion), which a short text does not need.
int buttonNeed(const QAbstractButton* button) {
    auto* push = qobject_cast<const QPushButton*>(button);
    if (!push)
        return button->sizeHint().width();
    QStyleOptionButton opt;
    opt.initFrom(push);
    opt.features = QStyleOptionButton::None;
    if (push->isFlat())
        opt.features |= QStyleOptionButton::Flat;
    if (push->menu())
        opt.features |= QStyleOptionButton::HasMenu;
    if (push->autoDefault())
        opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (push->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    opt.icon = push->icon();
    opt.iconSize = push->iconSize();
    // The option carries no text, so that no floor for texts applies; the text's room is in the contents.
    const QSize text = push->fontMetrics().size(Qt::TextShowMnemonic, push->text());
    int width = text.width();
    if (!push->icon().isNull())
        width += push->iconSize().width() + 4;
    opt.rect.setSize(QSize(width, text.height()));
    if (push->menu())
        width += push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, push);
    return push->style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(width, text.height()), push).width();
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
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark, 16 pt") << true;
}

DarkLargeTheme::DarkLargeTheme(bool dark) : m_dark(dark) {
    if (!m_dark)
        return;
    m_fontSize = get_theme_manager()->get_font_size();
    get_theme_manager()->apply_theme(ThemeMode::DARK);
    get_theme_manager()->apply_font_size(16);
}

DarkLargeTheme::~DarkLargeTheme() {
    if (!m_dark)
        return;
    get_theme_manager()->apply_theme(ThemeMode::SYSTEM);
    get_theme_manager()->apply_font_size(m_fontSize);
}

QString DarkLargeTheme::suffix() const {
    return m_dark ? QStringLiteral("_dark") : QString();
}

QStringList show_check_and_save(QWidget* window, const QString& name) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return {QStringLiteral("%1 was never shown").arg(describe(window))};
    QCoreApplication::processEvents();
    QStringList problems = layout_problems(window);
    if (!window->grab().save(QStringLiteral(VONNEL_BINARY_DIR "/") + name + QStringLiteral(".png")))
        problems << QStringLiteral("could not save %1.png").arg(name);
    return problems;
}

} // namespace vonnel::test
