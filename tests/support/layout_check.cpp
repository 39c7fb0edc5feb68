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
    QTest::addColumn<ScreenLook>("look");
    QTest::newRow("light") << ScreenLook::Light;
    QTest::newRow("dark, 16 pt") << ScreenLook::DarkLarge;
    QTest::newRow("light, 10 pt") << ScreenLook::LightSmall;
}

ScreenTheme::ScreenTheme(ScreenLook look) : m_look(look) {
    if (m_look == ScreenLook::Light)
        return;
    m_fontSize = get_theme_manager()->get_font_size();
    get_theme_manager()->apply_theme(m_look == ScreenLook::DarkLarge ? ThemeMode::DARK : ThemeMode::LIGHT);
    get_theme_manager()->apply_font_size(m_look == ScreenLook::DarkLarge ? 16 : 10);
}

ScreenTheme::~ScreenTheme() {
    if (m_look == ScreenLook::Light)
        return;
    get_theme_manager()->apply_theme(ThemeMode::SYSTEM);
    get_theme_manager()->apply_font_size(m_fontSize);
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
    if (!window->grab().save(QStringLiteral(VONNEL_BINARY_DIR "/") + name + QStringLiteral(".png")))
        problems << QStringLiteral("could not save %1.png").arg(name);
    return problems;
}

} // namespace vonnel::test
