#include "ui/components/tab_order.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace vonnel {

namespace {

// Whether w is a part of a control that takes the focus itself (a spin box's line edit, a list's viewport).
bool insideControl(const QWidget* w, const QWidget* container) {
    for (const QWidget* p = w->parentWidget(); p && p != container; p = p->parentWidget())
        if (p->focusPolicy() & Qt::TabFocus)
            return true;
    return false;
}

} // namespace

void place_in_tab_order(QWidget* container) {
    QList<QWidget*> controls;
    for (QWidget* w : container->findChildren<QWidget*>()) {
        // A compound control's parts move with it.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->isWindow() && !insideControl(w, container))
            controls << w;
    }
    if (controls.isEmpty())
        return;
    // Qt orders only widgets that take the focus: the chain goes on from the last such widget before container.
    QWidget* const window = container->window();
    QWidget* previous = container->previousInFocusChain();
    while (previous != window && (previous->focusPolicy() == Qt::NoFocus || container->isAncestorOf(previous)))
        previous = previous->previousInFocusChain();
    if (previous != window || (window->focusPolicy() & Qt::TabFocus)) {
        for (QWidget* w : std::as_const(controls)) {
            QWidget::setTabOrder(previous, w);
            previous = w;
        }
        return;
    }
    // Nothing before container takes the focus (its rows were made after the window's buttons): its controls lead,
    // and the others follow them in the order they had.
    QList<QWidget*> chain = controls;
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && !container->isAncestorOf(w))
            chain << w;
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void keep_focus_in_view(QScrollArea* area) {
    area->setFocusPolicy(Qt::NoFocus);
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
        if (!now || !area->widget() || !area->widget()->isAncestorOf(now))
            return;
        // The innermost area does it for all around it, so that each scrolls to where the inner one has scrolled.
        for (QWidget* p = now->parentWidget(); p && p != area; p = p->parentWidget())
            if (qobject_cast<QScrollArea*>(p))
                return;
        // First what reads before it, from the stop before (or the top), then what follows it up to the next stop
        // (or the end), so that a text between two stops, or below the last, is read on the way; the stop itself
        // last, so that it stays in view.
        QWidget* body = area->widget();
        const QRect at(now->mapTo(body, QPoint(0, 0)), now->size());
        int before = 0;
        int after = body->height();
        for (QWidget* w : body->findChildren<QWidget*>()) {
            if (w == now || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(body) || insideControl(w, body) ||
                w->isAncestorOf(now) || now->isAncestorOf(w))
                continue;
            // Of a set of choices Tab stops only at the one chosen.
            if (auto* radio = qobject_cast<QRadioButton*>(w); radio && !radio->isChecked())
                continue;
            const QRect r(w->mapTo(body, QPoint(0, 0)), w->size());
            if (r.bottom() < at.top())
                before = std::max(before, r.bottom() + 1);
            else if (r.top() > at.bottom())
                after = std::min(after, r.top());
        }
        const int view = area->viewport()->height();
        auto show = [area, body, view](int top, int bottom) {
            if (bottom - top > view)
                bottom = top + view;
            area->ensureVisible(0, bottom, 0, 0);
            area->ensureVisible(0, top, 0, 0);
            (void)body;
        };
        show(before, at.top());
        show(at.bottom(), after);
        for (QWidget* p = area; p; p = p->parentWidget())
            if (auto* outer = qobject_cast<QScrollArea*>(p);
                outer && outer->widget() && outer->widget()->isAncestorOf(now))
                outer->ensureWidgetVisible(now);
    });
}

bool focus_first_field(QWidget* container) {
    for (QWidget* w : container->findChildren<QWidget*>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(container->window()) ||
            qobject_cast<QPushButton*>(w) || insideControl(w, container))
            continue;
        w->setFocus();
        return true;
    }
    return false;
}

} // namespace vonnel
