#include "support/layout_check.h"

#include <QAbstractScrollArea>
#include <QWidget>

namespace vonnel::test {

namespace {

QString describe(const QWidget* w) {
    const QString name = w->objectName().isEmpty() ? QStringLiteral("?") : w->objectName();
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('(') + name + QLatin1Char(')');
}

void collect(QWidget* parent, QWidget* window, QStringList& out) {
    // Scroll areas place their own parts (viewport, bars, corner); only what they show is checked.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
        if (QWidget* viewport = area->viewport())
            for (QWidget* child : viewport->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (child->isVisibleTo(window) && !child->isWindow())
                    collect(child, window, out);
        return;
    }
    QList<QWidget*> children;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisibleTo(window) && !child->isWindow() && child->width() > 0 && child->height() > 0)
            children << child;
    for (int i = 0; i < children.size(); ++i)
        for (int j = i + 1; j < children.size(); ++j)
            if (children[i]->geometry().intersects(children[j]->geometry()))
                out << describe(children[i]) + QStringLiteral(" / ") + describe(children[j]);
    for (QWidget* child : children)
        collect(child, window, out);
}

} // namespace

QStringList overlapping_widgets(QWidget* window) {
    QStringList out;
    collect(window, window, out);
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

} // namespace vonnel::test
