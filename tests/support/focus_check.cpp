#include "support/focus_check.h"

#include "ui/components/provider_card.h"
#include "ui/help/dialog_help_key.h"
#include "ui/help/help_dialog.h"
#include "ui/mixins/help_button_mixin.h"
#include "ui/widgets/template_card.h"

#include <QtTest>
#include <QtWidgets>
#include <algorithm>

namespace vonnel::test {

namespace {

QString describe(const QWidget* w) {
    if (!w)
        return QStringLiteral("nothing");
    const QString name = w->objectName().isEmpty() ? QString() : QStringLiteral("#") + w->objectName();
    QString text = spoken_name(w);
    if (text.isEmpty())
        if (auto* edit = qobject_cast<const QLineEdit*>(w))
            text = edit->placeholderText();
    return QString::fromLatin1(w->metaObject()->className()) + name +
           (text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(text.left(30)));
}

QString withoutMnemonic(QString text) {
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text.trimmed();
}

bool isLink(const QWidget* w) {
    auto* label = qobject_cast<const QLabel*>(w);
    return label && (label->focusPolicy() & Qt::TabFocus);
}

// What the user works with, taken whole: a compound control's parts (a spin box's line edit) are not looked into.
bool isControl(const QWidget* w) {
    if (qobject_cast<const QScrollBar*>(w))
        return false;
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
           qobject_cast<const QTabBar*>(w) || qobject_cast<const QCalendarWidget*>(w) ||
           qobject_cast<const vonnel::ProviderCard*>(w) || qobject_cast<const vonnel::TemplateCard*>(w) || isLink(w);
}

// A control that holds controls of its own after it (a template card and its Preview button).
bool holdsControls(const QWidget* w) {
    return qobject_cast<const vonnel::TemplateCard*>(w);
}

// A field is what the user fills in or chooses; buttons, tab bars and links are not.
bool isField(const QWidget* w) {
    return !qobject_cast<const QPushButton*>(w) && !qobject_cast<const QToolButton*>(w) &&
           !qobject_cast<const QTabBar*>(w) && !isLink(w);
}

bool shown(const QWidget* w, const QWidget* window) {
    return w->isVisibleTo(window) && !w->isWindow() && w->width() > 0 && w->height() > 0;
}

// Children row by row (those whose heights overlap form a row), each row left to right.
QList<QWidget*> inReadingOrder(QList<QWidget*> children) {
    std::stable_sort(children.begin(), children.end(),
                     [](const QWidget* a, const QWidget* b) { return a->geometry().top() < b->geometry().top(); });
    QList<QWidget*> out;
    QList<QWidget*> row;
    int rowBottom = std::numeric_limits<int>::min();
    const auto flush = [&] {
        std::stable_sort(row.begin(), row.end(), [](const QWidget* a, const QWidget* b) {
            return a->geometry().left() < b->geometry().left();
        });
        out << row;
        row.clear();
    };
    for (QWidget* child : children) {
        if (!row.isEmpty() && child->geometry().top() > rowBottom)
            flush();
        row << child;
        rowBottom = std::max(rowBottom, child->geometry().bottom());
    }
    flush();
    return out;
}

void gather(QWidget* parent, QWidget* window, QList<QWidget*>& out) {
    QWidget* holder = parent;
    // A scroll area that is no control only holds what it shows.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent))
        holder = area->viewport();
    if (!holder)
        return;
    QList<QWidget*> children;
    for (QWidget* child : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (shown(child, window))
            children << child;
    for (QWidget* child : inReadingOrder(children)) {
        if (isControl(child)) {
            if (child->isEnabled())
                out << child;
            if (child->isEnabled() && holdsControls(child))
                gather(child, window, out);
        } else if (child->isEnabled()) {
            gather(child, window, out);
        }
    }
}

// The first radio button of w's exclusive group, which stands for the group: Tab enters a group once and the arrows
// move within it. Null when w is no radio button of such a group.
const QWidget* groupOf(const QWidget* w, const QList<QWidget*>& all) {
    auto* radio = qobject_cast<const QRadioButton*>(w);
    if (!radio)
        return nullptr;
    for (const QWidget* other : all) {
        auto* r = qobject_cast<const QRadioButton*>(other);
        if (!r)
            continue;
        const bool same = radio->group() ? r->group() == radio->group() && radio->group()->exclusive()
                                         : radio->autoExclusive() && r->autoExclusive() && !r->group() &&
                                               r->parentWidget() == radio->parentWidget();
        if (same || r == radio)
            return r;
    }
    return radio;
}

// The control a focused widget belongs to: itself, the compound control it is part of, or its radio group.
QWidget* controlOf(QWidget* focused, const QList<QWidget*>& controls, const QWidget* window) {
    for (QWidget* w = focused; w && w != window; w = w->parentWidget()) {
        if (controls.contains(w))
            return w;
        if (auto* radio = qobject_cast<QRadioButton*>(w))
            for (QWidget* c : controls)
                if (c != radio && qobject_cast<QRadioButton*>(c) && groupOf(radio, {c, radio}) == c &&
                    (radio->group() ? radio->group()->exclusive() : radio->autoExclusive()))
                    return c;
    }
    return nullptr;
}

// The scroll area (one that is no control) whose viewport shows w, or null.
const QScrollArea* scrollAreaAround(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (auto* area = qobject_cast<const QScrollArea*>(p))
            return area;
    return nullptr;
}

// What of a scroll area's body has been in its view, in the body's coordinates.
struct ScrolledBody {
    QScrollArea* area;
    QRegion seen;
    void note() { seen += area->viewport()->rect().translated(-area->widget()->pos()); }
};

// The scroll areas (no controls themselves) whose bodies do not fit their views.
QList<ScrolledBody> overflowingAreas(QWidget* window) {
    QList<ScrolledBody> out;
    for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
        QWidget* body = area->widget();
        if (!body || !shown(area, window) || !body->isVisibleTo(window) || (area->focusPolicy() & Qt::TabFocus))
            continue;
        if (body->height() > area->viewport()->height() || body->width() > area->viewport()->width())
            out << ScrolledBody{area, {}};
    }
    return out;
}

} // namespace

QList<QWidget*> controls_in_reading_order(QWidget* window) {
    QList<QWidget*> all;
    gather(window, window, all);
    QList<QWidget*> out;
    for (QWidget* w : all)
        if (const QWidget* group = groupOf(w, all); !group || group == w)
            out << w;
    return out;
}

QString spoken_name(const QWidget* control) {
    // What the accessibility bridge hands a screen reader: a list or a table is named only by its accessible name,
    // whatever label names it as its buddy; a field takes the text of a buddy beside it.
    if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(control))) {
        if (const QString name = face->text(QAccessible::Name).trimmed(); !name.isEmpty())
            return withoutMnemonic(name);
    }
    // A tab bar is announced by its current tab.
    if (auto* bar = qobject_cast<const QTabBar*>(control))
        return bar->currentIndex() >= 0 ? withoutMnemonic(bar->tabText(bar->currentIndex())) : QString();
    return QString();
}

QStringList silent_tab_stops(QWidget* window, int limit) {
    QStringList problems;
    QWidget* start = QApplication::focusWidget();
    QWidget* at = start;
    for (int press = 0; at && press < limit; ++press) {
        if (spoken_name(at).isEmpty())
            problems << QStringLiteral("%1 has no spoken name").arg(describe(at));
        QTest::keyClick(at, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        if (!next || next->window() != window) {
            problems << QStringLiteral("Tab from %1 leaves the window").arg(describe(at));
            break;
        }
        if (next == at) {
            problems << QStringLiteral("Tab stops again inside %1, saying nothing new").arg(describe(at));
            // Out of it, to see the rest of the round.
            at->clearFocus();
            at->nextInFocusChain()->setFocus(Qt::TabFocusReason);
            next = QApplication::focusWidget();
        }
        if (next == start)
            break;
        at = next;
    }
    problems.removeDuplicates();
    return problems;
}

QStringList focus_chain(QWidget* window) {
    QStringList out;
    QWidget* start = QApplication::focusWidget();
    QWidget* at = start;
    for (int press = 0; at && press < 60; ++press) {
        out << describe(at);
        QTest::keyClick(at, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        if (next == start || next == at || !next || next->window() != window)
            break;
        at = next;
    }
    return out;
}

QStringList focus_chain_problems(QWidget* window) {
    QStringList out;
    const QList<QWidget*> controls = controls_in_reading_order(window);
    QWidget* start = QApplication::focusWidget();
    if (!start || start->window() != window)
        return {QStringLiteral("%1 has no focus when it opens").arg(describe(window))};

    // Where focus starts. A chooser that comes before every field ("Browse...", or a button marked as filling the
    // field below it, as Scan Inbox fills the paste box) fills the first field itself.
    QWidget* expected = nullptr;
    if (auto* first = controls.isEmpty() ? nullptr : qobject_cast<QPushButton*>(controls.first());
        first && (first->text().endsWith(QLatin1String("...")) || first->property("fillsFirstField").toBool()))
        expected = first;
    for (QWidget* w : controls) {
        if (expected)
            break;
        if (isField(w))
            expected = w;
    }
    if (!expected)
        for (QWidget* w : controls)
            if (auto* push = qobject_cast<QPushButton*>(w); push && push->isDefault())
                expected = w;
    if (!expected && !controls.isEmpty())
        expected = controls.first();
    QWidget* startControl = controlOf(start, controls, window);
    if (startControl != expected)
        out << QStringLiteral("focus starts on %1, not on %2").arg(describe(start), describe(expected));

    // One round of Tab.
    QList<QWidget*> visited;
    QSet<const QWidget*> reported;
    if (startControl)
        visited << startControl;
    QWidget* at = start;
    int held = 0;
    const int presses = int(controls.size()) * 4 + 60;
    QList<ScrolledBody> bodies = overflowingAreas(window);
    for (ScrolledBody& body : bodies)
        body.note();
    for (int press = 0; press < presses; ++press) {
        QTest::keyClick(at, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        for (ScrolledBody& body : bodies)
            body.note();
        if (!next || next->window() != window) {
            out << QStringLiteral("Tab from %1 leaves the window").arg(describe(at));
            break;
        }
        if (next == start && (at != start || controls.size() <= 1))
            break;
        // A date field's Tab steps through its sections first, a text view's through its links; a field that keeps
        // Tab for itself traps the user.
        if (next == at) {
            if (++held > 40) {
                out << QStringLiteral("Tab does not leave %1").arg(describe(at));
                break;
            }
            continue;
        }
        held = 0;
        at = next;
        QWidget* control = controlOf(next, controls, window);
        if (!control) {
            if (!reported.contains(next))
                out << QStringLiteral("Tab stops at %1, which is no control").arg(describe(next));
            reported.insert(next);
            continue;
        }
        if (!visited.isEmpty() && visited.last() == control)
            continue;
        visited << control;
        if (const QScrollArea* area = scrollAreaAround(control, window)) {
            const QRect inView(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
            const QRect view = area->viewport()->rect();
            // A text box is scrolled to its cursor, a control taller than the view to its middle: enough of it shows.
            const QRect shown = view & inView;
            const bool seen = shown.height() >= std::min(inView.height(), 24) && !shown.isEmpty();
            if (!seen && !reported.contains(area)) {
                reported.insert(area);
                out << QStringLiteral("%1 has the focus out of sight in %2").arg(describe(control), describe(area));
            }
        }
    }
    for (QWidget* control : visited) {
        if (spoken_name(control).isEmpty() && !reported.contains(control)) {
            reported.insert(control);
            out << QStringLiteral("%1 has no name a screen reader can say (no accessible name, buddy label or "
                                  "text)")
                       .arg(describe(control));
        }
    }

    for (QWidget* w : controls)
        if (!visited.contains(w))
            out << QStringLiteral("Tab never reaches %1").arg(describe(w));

    // What a scroll area holds out of view comes into it as the keyboard goes round: a text below the fold with no
    // stop at or after it cannot be read without a mouse.
    for (const ScrolledBody& body : bodies) {
        QWidget* inside = body.area->widget();
        for (QWidget* w : inside->findChildren<QWidget*>()) {
            // Only texts: a control is brought into view by its own Tab stop, checked above as it is reached.
            auto* label = qobject_cast<QLabel*>(w);
            if (!label || label->text().isEmpty() || (label->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window) ||
                w->width() <= 0 || w->height() <= 0)
                continue;
            bool partOfControl = false; // a list's own rows scroll in the list
            for (const QWidget* p = w->parentWidget(); p && p != inside; p = p->parentWidget())
                partOfControl = partOfControl || isControl(p);
            if (partOfControl)
                continue;
            const QRect where(w->mapTo(inside, QPoint(0, 0)), w->size());
            const QRegion unseen = QRegion(where).subtracted(body.seen);
            const QRect view = body.area->viewport()->rect();
            // A part as large as the view seen is enough of a text taller than the view.
            const QRect seenPart = (QRegion(where) & body.seen).boundingRect();
            if (!unseen.isEmpty() && seenPart.height() < std::min(where.height(), view.height()))
                out << QStringLiteral("%1 lies out of sight in %2 and no key brings it into view")
                           .arg(describe(w), describe(body.area));
        }
    }

    // The order, from where focus started.
    QList<QWidget*> wanted = controls;
    if (const qsizetype from = startControl ? controls.indexOf(startControl) : -1; from > 0)
        wanted = controls.mid(from) + controls.mid(0, from);
    QList<QWidget*> inOrder;
    for (QWidget* w : visited)
        if (wanted.contains(w) && !inOrder.contains(w))
            inOrder << w;
    QList<QWidget*> wantedSeen;
    for (QWidget* w : wanted)
        if (inOrder.contains(w))
            wantedSeen << w;
    for (qsizetype i = 0; i < inOrder.size(); ++i)
        if (inOrder[i] != wantedSeen[i]) {
            out << QStringLiteral("Tab goes from %1 to %2; the reading order goes on to %3")
                       .arg(i > 0 ? describe(inOrder[i - 1]) : QStringLiteral("the start"), describe(inOrder[i]),
                            describe(wantedSeen[i]));
            break;
        }
    return out;
}

QStringList help_key_problems(QWidget* window, const QString& anchor) {
    // The main window's User Guide action, whose F1 reaches it from any dialog through the application's filter.
    QAction action(QStringLiteral("User Guide"));
    action.setShortcut(QKeySequence(Qt::Key_F1));
    new DialogHelpKey(&action);
    HelpDialog guide;
    QObject::connect(&action, &QAction::triggered, &guide, [&guide] {
        const QString section = HelpContextCarrier::section_for(QApplication::activeWindow());
        guide.present();
        if (!section.isEmpty())
            guide.scroll_to_section(section);
    });
    // Somewhere else in the guide first, so that a guide left where it was shows.
    guide.show();
    if (!QTest::qWaitForWindowExposed(&guide))
        return {QStringLiteral("the guide was never shown")};
    QScrollBar* bar = guide.content_browser()->verticalScrollBar();
    const QString elsewhere = anchor == QLatin1String("keyboard-shortcuts") ? QStringLiteral("getting-started")
                                                                            : QStringLiteral("keyboard-shortcuts");
    guide.scroll_to_section(elsewhere);
    const int before = bar->value();
    guide.hide();

    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return {QStringLiteral("%1 never became the active window").arg(describe(window))};
    QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(focused, Qt::Key_F1);
    if (!guide.isVisible())
        return {QStringLiteral("F1 in %1 opens no guide").arg(describe(focused))};
    const int after = bar->value();
    const QTreeWidgetItem* item = guide.contents_tree()->currentItem();
    const QString chosen = item ? item->text(0) : QString();
    int wanted = before;
    const QTreeWidgetItem* wantedItem = item;
    if (!anchor.isEmpty()) {
        if (!HelpDialog::anchors().contains(anchor) && !HelpDialog::inner_anchors().contains(anchor))
            return {QStringLiteral("the guide has no place \"%1\"").arg(anchor)};
        guide.scroll_to_section(elsewhere);
        guide.scroll_to_section(anchor);
        wanted = bar->value();
        wantedItem = guide.contents_tree()->currentItem();
    }
    if (after != wanted || item != wantedItem)
        return {QStringLiteral("F1 in %1 leaves the guide at \"%2\" (%3 px), not at its section \"%4\" (%5 px)")
                    .arg(describe(window), chosen)
                    .arg(after)
                    .arg(anchor.isEmpty() ? elsewhere : anchor)
                    .arg(wanted)};
    return {};
}

} // namespace vonnel::test
