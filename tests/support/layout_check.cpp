#include "support/layout_check.h"

#include <QWidget>

namespace vonnel::test {

namespace {

QString describe(const QWidget* w) {
    return QStringLiteral("%1(%2)").arg(QLatin1String(w->metaObject()->className()), w->objectName());
}

void collect(QWidget* parent, QStringList& out) {
    QList<QWidget*> shown;
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && !w->isWindow() && w->isVisible())
            shown.append(w);
    }
    for (int i = 0; i < shown.size(); ++i) {
        for (int j = i + 1; j < shown.size(); ++j)
            if (shown[i]->geometry().intersects(shown[j]->geometry()))
                out.append(describe(shown[i]) + QStringLiteral(" / ") + describe(shown[j]));
        collect(shown[i], out);
    }
}

} // namespace

QStringList overlappingSiblings(QWidget* root) {
    QStringList out;
    collect(root, out);
    return out;
}

bool fitsDefaultScreen(const QWidget* window) {
    const QSize size = window->frameGeometry().size();
    return size.width() <= 1280 && size.height() <= 800;
}

} // namespace vonnel::test
