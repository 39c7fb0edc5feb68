#include "support/layout_check.h"
#include "vonnel_paths.h"

#include "ui/components/provider_card.h"
#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"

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

} // namespace

int push_button_text_need(const QPushButton* button) {
    const_cast<QPushButton*>(button)->ensurePolished(); // the style sheet's padding counts
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.features = QStyleOptionButton::None;
    if (button->isFlat())
        opt.features |= QStyleOptionButton::Flat;
    if (button->menu())
        opt.features |= QStyleOptionButton::HasMenu;
    if (button->autoDefault())
        opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    opt.icon = button->icon();
    opt.iconSize = button->iconSize();
    // The option carries no text, so that no floor for texts applies; the text's room is in the contents.
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    int width = text.width();
    if (!button->icon().isNull())
        width += button->iconSize().width() + 4;
    opt.rect.setSize(QSize(width, text.height()));
    if (button->menu())
        width += button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, button);
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(width, text.height()), button).width();
}

namespace {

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

// The scroll area whose viewport w is, or null.
const QAbstractScrollArea* scrollAreaOfViewport(const QWidget* w) {
    auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    return area && area->viewport() == w ? area : nullptr;
}

// Whether a span [start, end) of a viewport's length can be scrolled whole into view with the bar. A scroll area's
// widget sits at minus the bar's value; an item view's range, which may count items, reaches every item.
bool scrollsTo(const QScrollBar* bar, Qt::ScrollBarPolicy policy, bool pixels, int start, int end, int length) {
    if (start >= 0 && end <= length)
        return true;
    if (policy == Qt::ScrollBarAlwaysOff || bar->maximum() <= bar->minimum() || end - start > length)
        return false;
    return !pixels || (start + bar->value() >= bar->minimum() && end + bar->value() <= bar->maximum() + length);
}

// Where part, in w's coordinates, reaches outside a parent of w (up to window) that cannot scroll to it: which
// parent and by how much. Empty when every parent shows it whole.
QString clippedBy(const QWidget* w, QRect part, const QWidget* window) {
    const QWidget* child = w;
    for (const QWidget* parent = w->parentWidget(); parent && child != window;
         child = parent, parent = parent->parentWidget()) {
        part.translate(child->pos());
        const QRect room = parent->rect();
        if (room.contains(part))
            continue;
        const QAbstractScrollArea* area = scrollAreaOfViewport(parent);
        if (area) {
            const bool pixels = qobject_cast<const QScrollArea*>(area) != nullptr;
            // A box held at a height of its own (not one that takes what the window gives) chooses where its fold
            // falls: between two rows, never through one.
            const bool held =
                pixels && area->maximumHeight() < QWIDGETSIZE_MAX && area->height() >= area->maximumHeight();
            const bool straddles = (part.top() < room.bottom() && part.bottom() > room.bottom()) ||
                                   (part.top() < room.top() && part.bottom() > room.top());
            if (held && straddles)
                return QStringLiteral("%1 is cut at the fold of the viewport of %2, held at %3 px high")
                    .arg(describe(w), describe(area))
                    .arg(area->height());
            if (scrollsTo(area->horizontalScrollBar(), area->horizontalScrollBarPolicy(), pixels, part.left(),
                          part.right() + 1, room.width()) &&
                scrollsTo(area->verticalScrollBar(), area->verticalScrollBarPolicy(), pixels, part.top(),
                          part.bottom() + 1, room.height())) {
                // Scrolled to, it lies inside the viewport, which its own parents must show in turn.
                part.moveLeft(std::clamp(part.left(), 0, std::max(0, room.width() - part.width())));
                part.moveTop(std::clamp(part.top(), 0, std::max(0, room.height() - part.height())));
                continue;
            }
        }
        QStringList sides;
        if (part.left() < room.left())
            sides << QStringLiteral("%1 px past the left").arg(room.left() - part.left());
        if (part.right() > room.right())
            sides << QStringLiteral("%1 px past the right").arg(part.right() - room.right());
        if (part.top() < room.top())
            sides << QStringLiteral("%1 px past the top").arg(room.top() - part.top());
        if (part.bottom() > room.bottom())
            sides << QStringLiteral("%1 px past the bottom").arg(part.bottom() - room.bottom());
        const QString holder = area ? QStringLiteral("the viewport of %1").arg(describe(area)) : describe(parent);
        return QStringLiteral("%1 is cut by %2: %3").arg(describe(w), holder, sides.join(QStringLiteral(", ")));
    }
    return QString();
}

// Buttons and input fields, which a user must see are out of use.
bool isControl(const QWidget* w) {
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QAbstractSpinBox*>(w))
        return true;
    if (qobject_cast<const QLineEdit*>(w)) {
        const QWidget* owner = w->parentWidget();
        return !qobject_cast<const QComboBox*>(owner) && !qobject_cast<const QAbstractSpinBox*>(owner);
    }
    return false;
}

// Labels with text, buttons and input fields: what the user reads or works with, which must be seen whole.
bool mustBeSeenWhole(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w))
        return !label->text().isEmpty();
    return isControl(w) || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w);
}

// A tab bar shows every title whole, and its parents show the bar.
QString tabTitlesCut(const QTabBar* bar, const QWidget* window) {
    if (bar->count() == 0)
        return QString();
    const bool horizontal = bar->shape() == QTabBar::RoundedNorth || bar->shape() == QTabBar::RoundedSouth ||
                            bar->shape() == QTabBar::TriangularNorth || bar->shape() == QTabBar::TriangularSouth;
    const int have = horizontal ? bar->width() : bar->height();
    const int need = horizontal ? bar->sizeHint().width() : bar->sizeHint().height();
    // Scroll buttons would reach a title cut at the edge, but a title is read at a glance: it is whole.
    if (have < need) {
        QStringList titles;
        for (int i = 0; i < bar->count(); ++i)
            titles << QStringLiteral("\"%1\"").arg(bar->tabText(i));
        return QStringLiteral("%1 cuts its tab titles %2: %3 px of %4")
            .arg(describe(bar), titles.join(QStringLiteral(", ")))
            .arg(have)
            .arg(need);
    }
    QRect tabs;
    for (int i = 0; i < bar->count(); ++i)
        if (bar->isTabVisible(i))
            tabs |= bar->tabRect(i);
    return clippedBy(bar, tabs & bar->rect(), window);
}

// Whether a one-line field leaves its text less room than it needs: a spin box its widest value or special text,
// a line edit or combo box all of its text or, when that is long, ten characters of it.
QString fieldTextCut(const QWidget* w) {
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) {
        const int need = spin->minimumSizeHint().width();
        if (spin->width() >= need)
            return QString();
        return QStringLiteral("%1 is cut: %2 px wide of the %3 its values need")
            .arg(describe(w))
            .arg(w->width())
            .arg(need);
    }
    const QFontMetrics fm = w->fontMetrics();
    QString text;
    int room = 0;
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
        const QWidget* owner = w->parentWidget();
        if (qobject_cast<const QComboBox*>(owner) || qobject_cast<const QAbstractSpinBox*>(owner))
            return QString();
        text = edit->text().isEmpty() ? edit->placeholderText() : edit->displayText();
        // A line edit's hint is 17 "x" wide plus its frame, padding and margins.
        room = w->width() - (edit->sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x')));
    } else if (auto* combo = qobject_cast<const QComboBox*>(w)) {
        text = combo->currentText();
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        room = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo).width();
        if (combo->currentIndex() >= 0 && !combo->itemIcon(combo->currentIndex()).isNull())
            room -= combo->iconSize().width() + 4;
    } else {
        return QString();
    }
    if (text.isEmpty())
        return QString();
    const int need = std::min(fm.horizontalAdvance(text), 10 * fm.averageCharWidth());
    if (room >= need)
        return QString();
    return QStringLiteral("%1 is cut: %2 px for a text that needs %3").arg(describe(w)).arg(room).arg(need);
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
    // A tab bar places its own scroll buttons and draws its titles itself, each of which must be whole.
    if (auto* bar = qobject_cast<QTabBar*>(parent)) {
        if (labels)
            if (const QString cut = tabTitlesCut(bar, window); !cut.isEmpty())
                out << cut;
        return;
    }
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
        if (labels)
            if (const QString cut = fieldTextCut(children[i]); !cut.isEmpty())
                out << cut;
        if (labels && mustBeSeenWhole(children[i]))
            if (const QString cut = clippedBy(children[i], children[i]->rect(), window); !cut.isEmpty())
                out << cut;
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
    problems << card_row_problems(window);
    return problems;
}

QStringList card_row_problems(QWidget* window) {
    QStringList out;
    QHash<QPair<QWidget*, QByteArray>, QList<QWidget*>> rows; // the shown cards of one kind under one parent
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const QByteArray kind = w->metaObject()->className();
        if (kind.endsWith("Card") && w->isVisibleTo(window) && w->parentWidget())
            rows[{w->parentWidget(), kind}] << w;
    }
    const auto named = [](const QWidget* card) {
        const QLabel* title = card->findChild<QLabel*>();
        return describe(card) + (title ? QStringLiteral(" \"%1\"").arg(title->text().left(30)) : QString());
    };
    for (const QList<QWidget*>& cards : std::as_const(rows))
        for (qsizetype i = 0; i < cards.size(); ++i)
            for (qsizetype j = 0; j < cards.size(); ++j) {
                const QRect a = cards[i]->geometry(), b = cards[j]->geometry();
                // Side by side: one's rows of pixels meet the other's, and it sits lower.
                if (a.top() > b.top() && a.top() <= b.bottom() && a.bottom() >= b.top())
                    out << QStringLiteral("%1 sits %2 px lower than %3 beside it")
                               .arg(named(cards[i]))
                               .arg(a.top() - b.top())
                               .arg(named(cards[j]));
            }
    return out;
}

namespace {

// A scroll area with both bars off and nothing hidden is a plain frame: neither the wheel nor the focus moves it.
bool canScroll(const QScrollArea* area) {
    return area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff ||
           area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff || area->verticalScrollBar()->maximum() > 0 ||
           area->horizontalScrollBar()->maximum() > 0;
}

} // namespace

QStringList nested_scroll_problems(QWidget* window) {
    QStringList problems;
    for (const QScrollArea* area : window->findChildren<QScrollArea*>()) {
        if (!area->isVisibleTo(window) || !area->widget())
            continue;
        for (QWidget* up = area->parentWidget(); up && up != window; up = up->parentWidget())
            if (const auto* outer = qobject_cast<const QScrollArea*>(up);
                outer && outer->widget() && outer->widget()->isAncestorOf(area) && canScroll(outer)) {
                problems << QStringLiteral("%1 scrolls inside %2").arg(describe(area), describe(outer));
                break;
            }
    }
    return problems;
}

QStringList page_scroll_problems(QWidget* window, QWidget* page) {
    QStringList problems = nested_scroll_problems(window);
    const auto scrolledBodyAround = [window](const QWidget* w) -> const QScrollArea* {
        for (QWidget* up = w->parentWidget(); up && up != window; up = up->parentWidget())
            if (const auto* area = qobject_cast<const QScrollArea*>(up);
                area && area->widget() && area->widget()->isAncestorOf(w))
                return area;
        return nullptr;
    };
    for (const QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(window))
            continue;
        // A list or table scrolls its rows; inside a body that scrolls too, the wheel and the eye meet two bars.
        if (!qobject_cast<const QScrollArea*>(area) && area->verticalScrollBar()->maximum() > 0)
            if (const QScrollArea* outer = scrolledBodyAround(area); outer && outer->verticalScrollBar()->maximum() > 0)
                problems
                    << QStringLiteral("%1 scrolls inside %2, which scrolls too").arg(describe(area), describe(outer));
        // A table may scroll to columns it cannot fit; a page's body and a list of lines fit the width.
        if ((qobject_cast<const QScrollArea*>(area) || qobject_cast<const QListView*>(area)) &&
            area->horizontalScrollBar()->maximum() > 0)
            problems << QStringLiteral("%1 scrolls %2 px sideways")
                            .arg(describe(area))
                            .arg(area->horizontalScrollBar()->maximum());
    }
    const QList<QScrollArea*> own = page->findChildren<QScrollArea*>();
    const bool scrollsItself = std::any_of(own.cbegin(), own.cend(), [window](const QScrollArea* area) {
        return area->widget() && area->isVisibleTo(window);
    });
    if (const QScrollArea* around = scrolledBodyAround(page); !scrollsItself && (!around || !canScroll(around)))
        problems << QStringLiteral("%1 is in no scroll area that scrolls and holds none").arg(describe(page));
    return problems;
}

QStringList opening_size_problems(QWidget* window) {
    QStringList out;
    if (!window->isWindow() || !qobject_cast<QDialog*>(window))
        return out;
    // A pixel or two of rounding between a hint and a layout is no fault.
    constexpr int SLACK = 2;
    const QSize room = DEFAULT_SCREEN - WINDOW_FRAME;
    const QSize size = window->size();
    // Scroll areas say exactly what they hide (below); their hints, made before texts wrap at the width they get,
    // say more than they need.
    const QList<QScrollArea*> areas = window->findChildren<QScrollArea*>();
    const bool scrolls = std::any_of(areas.cbegin(), areas.cend(), [window](const QScrollArea* area) {
        return area->widget() && area->isVisibleTo(window);
    });
    QLayout* layout = window->layout();
    if (layout && !scrolls) {
        QSize wanted = layout->totalSizeHint();
        // Wrapped texts take fewer lines at a width wider than the hint's: the height they ask for is at this one.
        if (layout->hasHeightForWidth())
            wanted.setHeight(layout->totalHeightForWidth(size.width()));
        wanted = wanted.boundedTo(room);
        if (size.width() + SLACK < wanted.width() || size.height() + SLACK < wanted.height())
            out << QStringLiteral("%1 opened at %2x%3, smaller than the %4x%5 its content asks for")
                       .arg(describe(window))
                       .arg(size.width())
                       .arg(size.height())
                       .arg(wanted.width())
                       .arg(wanted.height());
    }
    // A scroll area that could show more if the window grew (one held at its maximum cannot) must not hide its
    // content while the screen has room.
    for (const QScrollArea* area : areas) {
        if (!area->widget() || !area->isVisibleTo(window))
            continue;
        const int hidden = area->verticalScrollBar()->maximum();
        if (hidden > 0 && area->height() < area->maximumHeight() && size.height() + SLACK < room.height())
            out << QStringLiteral("%1 hides %2 px of its content below the fold of a %3 px high window")
                       .arg(describe(area))
                       .arg(hidden)
                       .arg(size.height());
        const int wide = area->horizontalScrollBar()->maximum();
        if (wide > 0 && area->width() < area->maximumWidth() && size.width() + SLACK < room.width())
            out << QStringLiteral("%1 hides %2 px of its content at the right of a %3 px wide window")
                       .arg(describe(area))
                       .arg(wide)
                       .arg(size.width());
    }
    return out;
}

namespace {

// Whether two pictures of one widget differ in more than a few stray pixels: a greyed text or background does.
bool clearlyDifferent(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return true;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qsizetype differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                    std::abs(qBlue(p[col]) - qBlue(q[col]))});
            if (d > 12)
                ++differing;
        }
    }
    return differing >= std::max<qsizetype>(8, qsizetype(x.width()) * x.height() / 200);
}

} // namespace

QStringList disabled_look_problems(QWidget* window) {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isEnabled() || w->isWindow() || !w->isVisibleTo(window) || w->width() <= 0 || w->height() <= 0 ||
            !isControl(w))
            continue;
        // The widget and the parents that were disabled themselves, which enabled for a moment show the widget as
        // it looks in use.
        QList<QWidget*> disabling;
        for (QWidget* a = w; a; a = a->parentWidget()) {
            if (a->testAttribute(Qt::WA_ForceDisabled))
                disabling.prepend(a);
            if (a == window)
                break;
        }
        if (disabling.isEmpty())
            continue;
        const QImage disabled = w->grab().toImage();
        for (QWidget* a : disabling)
            a->setEnabled(true);
        const QImage enabled = w->grab().toImage();
        for (QWidget* a : disabling)
            a->setEnabled(false);
        if (!clearlyDifferent(disabled, enabled))
            out << QStringLiteral("%1 looks enabled although it is disabled").arg(describe(w));
    }
    return out;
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

namespace {

// The text a widget shows, for the checks that only look at widgets with text.
QString shownText(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    if (auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->currentText();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
        return spin->text();
    if (auto* group = qobject_cast<const QGroupBox*>(w))
        return group->title();
    if (auto* bar = qobject_cast<const QTabBar*>(w))
        return bar->count() > 0 ? bar->tabText(0) : QString();
    return QString();
}

bool shownWhole(const QWidget* w, const QWidget* window) {
    return w->isVisibleTo(window) && !w->isWindow() && w->width() > 0 && w->height() > 0;
}

// The colour most of the pixels of area in picture have: what a text or mark is drawn on. Near colours count as
// one, so that a gradient (a button's face) outweighs its frame's single colour.
QColor mostCommonColour(const QImage& picture, const QRect& area) {
    struct Bucket {
        int count = 0;
        qint64 red = 0, green = 0, blue = 0;
    };
    QHash<QRgb, Bucket> buckets;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = picture.pixel(x, y);
            Bucket& b = buckets[p & 0xf8f8f8u];
            ++b.count;
            b.red += qRed(p);
            b.green += qGreen(p);
            b.blue += qBlue(p);
        }
    if (buckets.isEmpty())
        return {};
    const Bucket& most = *std::max_element(buckets.cbegin(), buckets.cend(),
                                           [](const Bucket& a, const Bucket& b) { return a.count < b.count; });
    return QColor(int(most.red / most.count), int(most.green / most.count), int(most.blue / most.count));
}

// The strongest contrast any pixel of area has against behind.
double strongestContrast(const QImage& picture, const QRect& area, const QColor& behind) {
    double best = 1.0;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, contrast_ratio(QColor(picture.pixel(x, y)), behind));
    return best;
}

QRect inWindow(const QWidget* w, const QWidget* window, const QRect& r) {
    return QRect(w->mapTo(window, r.topLeft()), r.size());
}

// A colour with its alpha laid over behind, as it is drawn.
QColor drawnOver(const QColor& colour, const QColor& behind) {
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + behind.redF() * (1 - a)),
                            float(colour.greenF() * a + behind.greenF() * (1 - a)),
                            float(colour.blueF() * a + behind.blueF() * (1 - a)));
}

// Whether a style sheet on the view, above it or on the application gives its items their text colour.
bool itemColourFromSheet(const QWidget* view) {
    static const QRegularExpression itemColour(QStringLiteral("::item[^{]*\\{[^}]*(?<![-\\w])color\\s*:"));
    for (const QWidget* w = view; w; w = w->parentWidget())
        if (itemColour.match(w->styleSheet()).hasMatch())
            return true;
    return itemColour.match(qApp->styleSheet()).hasMatch();
}

// Texts that are no widget's own: the cells item views draw (in the model's foreground colour or the view's, a
// selected cell in the view's highlighted text colour, or in whatever a delegate or a sheet of its own paints) and
// the placeholder texts of empty fields.
QStringList item_and_placeholder_contrast_problems(QWidget* window, const QImage& picture) {
    QStringList out;
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        QAbstractItemModel* model = view->model();
        QWidget* viewport = view->viewport();
        if (!model || !shownWhole(view, window) || !view->isEnabled() || viewport->visibleRegion().isEmpty())
            continue;
        const QRect visible = viewport->visibleRegion().boundingRect();
        const QModelIndex root = view->rootIndex();
        QSet<std::pair<int, bool>> reported; // one line a column, and one for its selected cells
        for (int r = 0; r < model->rowCount(root); ++r) {
            for (int c = 0; c < model->columnCount(root); ++c) {
                const QModelIndex index = model->index(r, c, root);
                const QRect cell = view->visualRect(index) & visible;
                const bool selected = view->selectionModel() && view->selectionModel()->isSelected(index);
                if (cell.isEmpty() || reported.contains({c, selected}) ||
                    index.data(Qt::DisplayRole).toString().isEmpty())
                    continue;
                const QRect inPicture = inWindow(viewport, window, cell);
                const QColor behind = mostCommonColour(picture, inPicture);
                if (!behind.isValid())
                    continue;
                QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index);
                const bool ownPainting = itemColourFromSheet(view) ||
                                         (delegate && delegate->metaObject() != &QStyledItemDelegate::staticMetaObject);
                double ratio = 0;
                QString drawn;
                if (ownPainting) {
                    // What it paints is known from the picture only.
                    ratio = strongestContrast(picture, inPicture.adjusted(1, 1, -1, -1), behind); // inside the grid
                    drawn = QStringLiteral("its darkest or lightest pixel");
                } else if (selected) {
                    // The style draws a selected cell's text in the highlight's own colour, whatever the model's.
                    const QPalette::ColorGroup group = view->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
                    const QColor text = drawnOver(view->palette().color(group, QPalette::HighlightedText), behind);
                    ratio = contrast_ratio(text, behind);
                    drawn = text.name();
                } else {
                    const QVariant foreground = index.data(Qt::ForegroundRole);
                    QColor text = view->palette().color(QPalette::Active, QPalette::Text);
                    if (foreground.canConvert<QBrush>() && foreground.value<QBrush>().style() != Qt::NoBrush)
                        text = foreground.value<QBrush>().color();
                    else if (foreground.canConvert<QColor>() && foreground.value<QColor>().isValid())
                        text = foreground.value<QColor>();
                    text = drawnOver(text, behind);
                    ratio = contrast_ratio(text, behind);
                    drawn = text.name();
                }
                if (ratio < 4.5) {
                    reported.insert({c, selected});
                    out << QStringLiteral(
                               "%1, row %2 column %3 (\"%4\"%8), is hard to read: %5 on %6 (%7:1, needs 4.5:1)")
                               .arg(describe(view))
                               .arg(r)
                               .arg(c)
                               .arg(index.data(Qt::DisplayRole).toString().left(40), drawn, behind.name())
                               .arg(ratio, 0, 'f', 1)
                               .arg(selected ? QStringLiteral(", selected") : QString());
                }
            }
        }
    }
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!shownWhole(w, window) || !w->isEnabled() || w->visibleRegion().isEmpty())
            continue;
        QString placeholder;
        QRect area;
        if (auto* line = qobject_cast<QLineEdit*>(w); line && line->text().isEmpty()) {
            placeholder = line->placeholderText();
            QStyleOptionFrame option;
            option.initFrom(line);
            area = line->style()->subElementRect(QStyle::SE_LineEditContents, &option, line);
        } else if (auto* edit = qobject_cast<QTextEdit*>(w); edit && edit->document()->isEmpty()) {
            placeholder = edit->placeholderText();
            area = QRect(edit->viewport()->mapTo(edit, QPoint(0, 0)), edit->viewport()->size());
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w); plain && plain->document()->isEmpty()) {
            placeholder = plain->placeholderText();
            area = QRect(plain->viewport()->mapTo(plain, QPoint(0, 0)), plain->viewport()->size());
        }
        if (placeholder.isEmpty())
            continue;
        const QColor behind = mostCommonColour(picture, inWindow(w, window, area & w->visibleRegion().boundingRect()));
        if (!behind.isValid())
            continue;
        const QColor text = drawnOver(w->palette().color(QPalette::Active, QPalette::PlaceholderText), behind);
        const double ratio = contrast_ratio(text, behind);
        if (ratio < 4.5)
            out << QStringLiteral("the placeholder \"%1\" of %2 is hard to read: %3 on %4 (%5:1, needs 4.5:1)")
                       .arg(placeholder.left(40), describe(w), text.name(), behind.name())
                       .arg(ratio, 0, 'f', 1);
    }
    return out;
}

} // namespace

QStringList small_text_problems(QWidget* window) {
    QStringList out;
    const double chosen = QApplication::font().pointSizeF();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!shownWhole(w, window) || shownText(w).isEmpty())
            continue;
        const QFont font = w->font();
        if (font.pointSizeF() <= 0) {
            out << QStringLiteral("%1 is set in pixels (%2 px): smaller than the chosen size of %3 pt at some sizes")
                       .arg(describe(w))
                       .arg(font.pixelSize())
                       .arg(chosen);
        } else if (font.pointSizeF() < SMALLEST_TEXT * chosen - 0.01) {
            out << QStringLiteral("%1 is smaller than the chosen size: %2 pt of %3 pt")
                       .arg(describe(w))
                       .arg(font.pointSizeF())
                       .arg(chosen);
        }
    }
    return out;
}

QStringList contrast_problems(QWidget* window, const QImage& picture) {
    QStringList out;
    const bool dark = get_theme_manager()->get_theme() == ThemeMode::DARK;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Disabled text may be faint.
        if (!shownWhole(w, window) || !w->isEnabled() || w->visibleRegion().isEmpty())
            continue;
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (!(label && !label->text().isEmpty()) && !(button && !button->text().isEmpty()))
            continue;
        auto* check = qobject_cast<QCheckBox*>(w);
        auto* radio = qobject_cast<QRadioButton*>(w);
        QRect textArea = w->rect();
        if (check || radio) {
            QStyleOptionButton option;
            option.initFrom(w);
            option.text = button->text();
            const bool isCheck = check != nullptr;
            const QRect indicator = w->style()->subElementRect(
                isCheck ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, w);
            textArea = w->style()->subElementRect(
                isCheck ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, w);
            const QColor behind = mostCommonColour(picture, inWindow(w, window, w->rect()));
            const double mark = strongestContrast(picture, inWindow(w, window, indicator), behind);
            if (behind.isValid() && mark < 4.5)
                out << QStringLiteral("the indicator of %1 cannot be told from what is behind it (%2:1 at most on %3)")
                           .arg(describe(w))
                           .arg(mark, 0, 'f', 1)
                           .arg(behind.name());
        } else if (auto* push = qobject_cast<QPushButton*>(w); push && !push->isFlat()) {
            // Inside the bevel: the frame is not what the text is drawn on.
            QStyleOptionButton option;
            option.initFrom(w);
            option.text = push->text();
            textArea = w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, w);
        }
        const QColor behind =
            mostCommonColour(picture, inWindow(w, window, textArea & w->visibleRegion().boundingRect()));
        if (!behind.isValid())
            continue;
        const QColor text = w->palette().color(QPalette::Active, w->foregroundRole());
        const double ratio = contrast_ratio(text, behind);
        // A colour a label's sheet chose on purpose in the light look (an accent, a badge on its own background) needs
        // 3:1; every other text, and every text of the dark look, 4.5:1.
        const bool ownColours = sheetHasColour(w->styleSheet(), TEXT_COLOUR, 1, text) &&
                                sheetHasColour(w->styleSheet(), BACKGROUND, 2, behind);
        // A button's label is what it does: it reads at 4.5:1 in its own colours as well.
        const bool designed = !button && (ownColours || (!dark && textColourIsFixed(w, text)));
        const double needed = designed ? 3.0 : 4.5;
        if (ratio < needed)
            out << QStringLiteral("%1 is hard to read: %2 on %3 (%4:1, needs %5:1)")
                       .arg(describe(w), text.name(), behind.name())
                       .arg(ratio, 0, 'f', 1)
                       .arg(needed, 0, 'f', 1);
    }
    out << item_and_placeholder_contrast_problems(window, picture);
    return out;
}

QString test_font_problem() {
    const QString wanted = qEnvironmentVariable("VONNEL_TEST_FONT");
    const QString used = QFontInfo(QApplication::font()).family();
    if (wanted.isEmpty() || used == wanted)
        return QString();
    return QStringLiteral("the application's font is %1, not %2: is %2 installed (scripts/deps.sh)?").arg(used, wanted);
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
    QTest::newRow("light, 20 pt") << ScreenLook::LightHuge;
}

ScreenTheme::ScreenTheme(ScreenLook look) : m_look(look) {
    // The system theme as the application applies it at start, its style included.
    if (m_look == ScreenLook::Light) {
        get_theme_manager()->apply_theme(ThemeMode::SYSTEM);
        return;
    }
    m_fontSize = get_theme_manager()->get_font_size();
    m_font = QApplication::font();
    get_theme_manager()->apply_theme(m_look == ScreenLook::DarkLarge ? ThemeMode::DARK : ThemeMode::LIGHT);
    get_theme_manager()->apply_font_size(m_look == ScreenLook::DarkLarge   ? 16
                                         : m_look == ScreenLook::LightHuge ? 20
                                                                           : 10);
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
    case ScreenLook::LightHuge:
        return QStringLiteral("_20pt");
    case ScreenLook::Light:
        break;
    }
    return QString();
}

namespace {

// Counts the layout requests the application delivers while it lives.
class LayoutRequestCount : public QObject {
public:
    LayoutRequestCount() { QCoreApplication::instance()->installEventFilter(this); }
    int take() { return std::exchange(m_count, 0); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

} // namespace

void settle_layouts() {
    // A new layout climbs one parent per pass of the event loop; nested scroll areas take a few, and a content that
    // changes during a pass (a file's verdict coming in) starts another climb. The passes go on until one has no
    // layout left to do, however late in them the change came.
    LayoutRequestCount requests;
    constexpr int AT_LEAST = 5;
    constexpr int AT_MOST = 200;
    for (int pass = 0; pass < AT_MOST; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        // Also what the events of this pass asked for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (requests.take() == 0 && pass + 1 >= AT_LEAST)
            break;
    }
}

namespace {

QStringList frameProblemsNow(const QWidget* window) {
    if (!window->isWindow() || !window->screen())
        return {};
    const QRect screen = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (screen.contains(frame))
        return {};
    return {QStringLiteral("%1's frame %2x%3 at %4,%5 reaches outside the %6x%7 screen at %8,%9")
                .arg(describe(window))
                .arg(frame.width())
                .arg(frame.height())
                .arg(frame.x())
                .arg(frame.y())
                .arg(screen.width())
                .arg(screen.height())
                .arg(screen.x())
                .arg(screen.y())};
}

} // namespace

QStringList frame_problems(const QWidget* window) {
    // A window manager places and frames a shown window in its own time, later on a loaded machine, and the
    // program answers its reports by moving the window: the frame is judged once that has settled (15 s at most:
    // under a full load the first placement was seen to take longer than 5 s).
    if (frameProblemsNow(window).isEmpty())
        return {};
    if (QTest::qWaitFor([window] { return frameProblemsNow(window).isEmpty(); }, 15000))
        return {};
    return frameProblemsNow(window);
}

void select_first_rows(QWidget* window) {
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        QItemSelectionModel* selection = view->selectionModel();
        if (qobject_cast<QHeaderView*>(view) || !view->model() || !selection || !view->isVisibleTo(window) ||
            view->selectionMode() == QAbstractItemView::NoSelection || selection->hasSelection())
            continue;
        const QModelIndex first = view->model()->index(0, 0, view->rootIndex());
        if (first.isValid() && (first.flags() & Qt::ItemIsSelectable))
            view->setCurrentIndex(first);
    }
}

QStringList show_check_and_save(QWidget* window, const QString& name) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return {QStringLiteral("%1 was never shown").arg(describe(window))};
    settle_layouts();
    select_first_rows(window);
    settle_layouts();
    QStringList problems = layout_problems(window);
    problems << frame_problems(window);
    problems << opening_size_problems(window);
    const QImage picture = window->grab().toImage();
    problems << small_text_problems(window);
    problems << contrast_problems(window, picture);
    if (!picture.save(QStringLiteral(VONNEL_BINARY_DIR "/") + name + QStringLiteral(".png")))
        problems << QStringLiteral("could not save %1.png").arg(name);
    problems << disabled_look_problems(window);
    return problems;
}

namespace {

// A window with its frame inside the available screen, and every button in it whole and in reach.
QStringList windowAndButtonsProblems(QWidget* window, const QString& after) {
    QStringList out;
    for (const QString& outside : frame_problems(window))
        out << outside + after;
    const QSize room = window->screen()->availableGeometry().size() - WINDOW_FRAME;
    if (window->width() > room.width() || window->height() > room.height())
        out << QStringLiteral("%1 is %2x%3%4, larger than the %5x%6 the screen has room for")
                   .arg(describe(window))
                   .arg(window->width())
                   .arg(window->height())
                   .arg(after)
                   .arg(room.width())
                   .arg(room.height());
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || button->window() != window)
            continue;
        if (buttonIsCut(button))
            out << QStringLiteral("%1 is cut%2: %3 px of %4")
                       .arg(describe(button), after)
                       .arg(button->width())
                       .arg(buttonNeed(button));
        // A window held on the screen with more content than room squeezes its buttons' and choices' height
        // instead.
        // A pixel or two of rounding between a hint and a layout is no fault.
        const int least = std::min(button->sizeHint().height(), button->minimumSizeHint().height()) - 2;
        if (button->height() < least)
            out << QStringLiteral("%1 is squeezed%2: %3 px high of %4")
                       .arg(describe(button), after)
                       .arg(button->height())
                       .arg(least);
        if (const QString cut = clippedBy(button, button->rect(), window); !cut.isEmpty())
            out << cut + after;
    }
    return out;
}

// A message box that a choice opens would wait for an answer the check never gives: it is dismissed.
class DismissPopups : public QObject {
public:
    explicit DismissPopups(QWidget* window) : m_window(window) { startTimer(50); }

protected:
    void timerEvent(QTimerEvent*) override {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog != m_window)
            dialog->reject();
    }

private:
    QWidget* m_window;
};

template <typename Choice> QList<Choice*> visibleChoices(QWidget* window) {
    QList<Choice*> out;
    for (Choice* choice : window->findChildren<Choice*>())
        if (choice->isVisibleTo(window) && choice->isEnabled() && choice->window() == window)
            out << choice;
    return out;
}

QString sizeChange(const QWidget* window, QSize before, const QString& choice) {
    constexpr int SLACK = 2;
    const QSize now = window->size();
    if (std::abs(now.width() - before.width()) <= SLACK && std::abs(now.height() - before.height()) <= SLACK)
        return QString();
    return QStringLiteral("%1 is %2x%3 after choosing %4 again, not the %5x%6 it had")
        .arg(describe(window))
        .arg(now.width())
        .arg(now.height())
        .arg(choice)
        .arg(before.width())
        .arg(before.height());
}

} // namespace

QStringList choice_problems(QWidget* window) {
    DismissPopups dismiss(window);
    QStringList out;
    settle_layouts();
    out << windowAndButtonsProblems(window, QString());

    // Radio buttons, a group at a time (the buttons of one parent), then the group's first choice again.
    QMap<QWidget*, QList<QRadioButton*>> groups;
    for (QRadioButton* radio : visibleChoices<QRadioButton>(window))
        groups[radio->parentWidget()] << radio;
    for (const QList<QRadioButton*>& radios : groups) {
        QRadioButton* first = nullptr;
        for (QRadioButton* radio : radios)
            if (radio->isChecked())
                first = radio;
        if (!first)
            continue;
        const QSize before = window->size();
        for (QRadioButton* radio : radios) {
            radio->click();
            settle_layouts();
            out << windowAndButtonsProblems(window, QStringLiteral(" after choosing %1").arg(describe(radio)));
        }
        first->click();
        settle_layouts();
        if (const QString changed = sizeChange(window, before, describe(first)); !changed.isEmpty())
            out << changed;
    }

    QList<vonnel::ProviderCard*> cards = visibleChoices<vonnel::ProviderCard>(window);
    vonnel::ProviderCard* firstCard = nullptr;
    for (vonnel::ProviderCard* card : cards)
        if (card->is_selected())
            firstCard = card;
    const QSize beforeCards = window->size();
    for (vonnel::ProviderCard* card : cards) {
        QTest::mouseClick(card, Qt::LeftButton);
        settle_layouts();
        out << windowAndButtonsProblems(window, QStringLiteral(" after choosing card %1").arg(card->card_id()));
    }
    if (firstCard) {
        QTest::mouseClick(firstCard, Qt::LeftButton);
        settle_layouts();
        if (const QString changed = sizeChange(window, beforeCards, firstCard->card_id()); !changed.isEmpty())
            out << changed;
    }

    for (QTabWidget* tabs : visibleChoices<QTabWidget>(window)) {
        const int first = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            settle_layouts();
            out << windowAndButtonsProblems(window, QStringLiteral(" on tab \"%1\"").arg(tabs->tabText(i)));
        }
        tabs->setCurrentIndex(first);
        settle_layouts();
    }

    // Steps, as far as "Next" leads without more input.
    for (int step = 0; step < 8; ++step) {
        QPushButton* next = nullptr;
        for (QPushButton* button : visibleChoices<QPushButton>(window))
            if (button->text() == QLatin1String("Next"))
                next = button;
        if (!next)
            break;
        const QImage before = window->grab().toImage();
        next->click();
        settle_layouts();
        if (window->grab().toImage() == before)
            break;
        out << windowAndButtonsProblems(window, QStringLiteral(" at step %1").arg(step + 2));
    }
    out.removeDuplicates();
    return out;
}

QStringList growth_problems(QWidget* window, const std::function<bool()>& grow, int limit) {
    DismissPopups dismiss(window);
    QStringList out;
    const auto scrolls = [window] {
        for (const QScrollArea* area : window->findChildren<QScrollArea*>())
            if (area->isVisibleTo(window) && area->verticalScrollBar()->maximum() > 0)
                return true;
        return false;
    };
    int after = -1;
    for (int step = 1; step <= limit && after < 2; ++step) {
        if (!grow())
            break;
        settle_layouts();
        // The window resizes and moves on its next turn of the event loop.
        QTest::qWait(20);
        settle_layouts();
        const QString when = QStringLiteral(" after growing it %1 times").arg(step);
        out << windowAndButtonsProblems(window, when);
        for (const QScrollArea* area : window->findChildren<QScrollArea*>())
            if (area->isVisibleTo(window) && area->widget() && area->horizontalScrollBar()->maximum() > 0)
                out << QStringLiteral("%1 scrolls %2 px sideways%3")
                           .arg(describe(area))
                           .arg(area->horizontalScrollBar()->maximum())
                           .arg(when);
        if (after >= 0 || scrolls())
            ++after;
    }
    out.removeDuplicates();
    return out;
}

QStringList sideways_scroll_problems(QWidget* window) {
    QStringList out;
    const int room = window->screen()->availableGeometry().width() - WINDOW_FRAME.width();
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(window))
            continue;
        int hidden = area->horizontalScrollBar()->maximum();
        // An item view may count its range in items; its header says how many pixels it hides.
        if (auto* table = qobject_cast<QTableView*>(area))
            hidden = table->horizontalHeader()->length() - table->viewport()->width();
        else if (auto* tree = qobject_cast<QTreeView*>(area))
            hidden = tree->header()->length() - tree->viewport()->width();
        if (hidden > 0 && window->width() + hidden <= room)
            out << QStringLiteral("%1 scrolls %2 px sideways in a %3 px wide window the screen has room to widen")
                       .arg(describe(area))
                       .arg(hidden)
                       .arg(window->width());
    }
    return out;
}

} // namespace vonnel::test
