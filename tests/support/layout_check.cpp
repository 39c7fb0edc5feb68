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

void checkChildren(const QWidget* parent, QStringList& problems) {
    QList<const QWidget*> shown;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow() || !w->isVisible())
            continue;
        shown << w;
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            const bool cut = label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                                               : label->width() < label->minimumSizeHint().width();
            if (cut)
                problems << QStringLiteral("%1 is cut").arg(describe(label));
        }
        checkChildren(w, problems);
    }
    for (int i = 0; i < shown.size(); ++i)
        for (int j = i + 1; j < shown.size(); ++j)
            if (shown[i]->geometry().intersects(shown[j]->geometry()))
                problems << QStringLiteral("%1 overlaps %2").arg(describe(shown[i]), describe(shown[j]));
}

} // namespace

QStringList layout_problems(QWidget* window) {
    QStringList problems;
    if (window->width() > 1280 || window->height() > 800)
        problems << QStringLiteral("%1 is %2x%3, larger than 1280x800")
                        .arg(describe(window))
                        .arg(window->width())
                        .arg(window->height());
    checkChildren(window, problems);
    return problems;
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
