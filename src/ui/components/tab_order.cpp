#include "ui/components/tab_order.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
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
        // The focus a window gives as it opens leaves its body at the start: the window opens on what it is about
        // (a campaign's name above its fields), and the first Tab scrolls on from there.
        if (!area->property("vonnel_opened").toBool()) {
            area->setProperty("vonnel_opened", true);
            return;
        }
        // The innermost area does it for all around it, so that each scrolls to where the inner one has scrolled.
        for (QWidget* p = now->parentWidget(); p && p != area; p = p->parentWidget())
            if (qobject_cast<QScrollArea*>(p))
                return;
        // Tab reads the body in order: a stop is shown with what reads between it and the stop before (or the
        // top; before the first stop only that stop can show it). What follows it up to the next stop comes too
        // where the view holds both; it takes the place of what reads before only where the next stop cannot
        // show it with itself (it is more than a view away), or where no stop follows and a text does, and then
        // what reads before is kept where neither the stop before shows it nor the view shows it already (as it
        // opened). The stop is always whole in view, so Qt's own scroll for Tab leaves the view as it is.
        QWidget* body = area->widget();
        const QRect at(now->mapTo(body, QPoint(0, 0)), now->size());
        QList<QRect> stops;
        for (QWidget* w : body->findChildren<QWidget*>()) {
            if (w == now || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(body) || insideControl(w, body) ||
                w->isAncestorOf(now) || now->isAncestorOf(w))
                continue;
            // Of a set of choices Tab stops only at the one chosen.
            if (auto* radio = qobject_cast<QRadioButton*>(w); radio && !radio->isChecked())
                continue;
            stops << QRect(w->mapTo(body, QPoint(0, 0)), w->size());
        }
        // The bottom of the last stop above y (0 for none), and the nearest stop below y.
        const auto stopAbove = [&stops](int y) {
            int bottom = 0;
            for (const QRect& r : std::as_const(stops))
                if (r.bottom() < y)
                    bottom = std::max(bottom, r.bottom() + 1);
            return bottom;
        };
        const int before = stopAbove(at.top());
        bool previous = false; // a stop above in the body
        int after = body->height();
        int nextBottom = -1;
        for (const QRect& r : std::as_const(stops)) {
            previous = previous || r.bottom() < at.top();
            if (r.top() > at.bottom() && r.top() < after) {
                after = r.top();
                nextBottom = r.bottom();
            }
        }
        const int view = area->viewport()->height();
        // Whether the stop before shows what reads between it and this one: it does where both fit in a view.
        int previousTop = -1;
        for (const QRect& r : std::as_const(stops))
            if (r.bottom() + 1 == before)
                previousTop = r.top();
        const bool beforeShown = previous && previousTop >= 0 && at.top() - stopAbove(previousTop) <= view;
        const bool textBelow = std::ranges::any_of(body->findChildren<QLabel*>(), [&](const QLabel* label) {
            return !label->text().isEmpty() && label->isVisibleTo(body) && !insideControl(label, body) &&
                   label->mapTo(body, QPoint(0, label->height())).y() > at.bottom() + 1;
        });
        const bool nextNeedsThis = nextBottom >= 0 ? nextBottom - at.bottom() > view : textBelow;
        QScrollBar* bar = area->verticalScrollBar();
        const int shown = bar->value();
        // The view moved as little as it takes to show [from, to); where that is more than a view, its end.
        const auto reveal = [&](int from, int to) {
            if (to - from > view)
                return to - view;
            if (from < shown)
                return from;
            if (to > shown + view)
                return to - view;
            return shown;
        };
        int top = shown;
        if (at.height() >= view)
            top = at.top(); // a stop taller than the view: its start
        else if (after - before <= view)
            top = reveal(before, after);
        else if (nextNeedsThis &&
                 (beforeShown || at.bottom() + 1 - before > view || (before >= shown && at.top() <= shown + view)))
            top = std::max(before, std::min(at.top(), after - view));
        else if (nextNeedsThis)
            top = before; // what reads before and the stop, the rest of the view for what follows
        else
            top = reveal(before, at.bottom() + 1);
        bar->setValue(top);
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
