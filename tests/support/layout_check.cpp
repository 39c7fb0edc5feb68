#include "support/layout_check.h"

#include <QStringList>
#include <QWidget>

namespace vonnel::test {

namespace {

void checkChildren(QWidget* parent, QStringList& problems) {
    QList<QWidget*> visible;
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible() && !w->isWindow())
            visible << w;
    for (int i = 0; i < visible.size(); ++i) {
        for (int j = i + 1; j < visible.size(); ++j)
            if (visible[i]->geometry().intersects(visible[j]->geometry()))
                problems << QStringLiteral("%1 (%2) overlaps %3 (%4)")
                                .arg(QString::fromLatin1(visible[i]->metaObject()->className()),
                                     visible[i]->objectName(),
                                     QString::fromLatin1(visible[j]->metaObject()->className()),
                                     visible[j]->objectName());
        // Qt's own composite widgets (spin boxes, combo boxes) lay their parts out on purpose.
        const QString cls = QString::fromLatin1(visible[i]->metaObject()->className());
        if (cls.startsWith(QLatin1String("vonnel::")) || cls == QLatin1String("QWidget") ||
            cls == QLatin1String("QFrame") || cls == QLatin1String("QGroupBox") ||
            cls == QLatin1String("QDialogButtonBox"))
            checkChildren(visible[i], problems);
    }
}

} // namespace

QString layoutProblems(QWidget* window) {
    QStringList problems;
    if (window->width() > 1280 || window->height() > 800)
        problems << QStringLiteral("window is %1x%2").arg(window->width()).arg(window->height());
    checkChildren(window, problems);
    return problems.join(QLatin1Char('\n'));
}

} // namespace vonnel::test
