#include "ui/components/content_width.h"

#include <QEvent>
#include <QSizePolicy>
#include <QWidget>
#include <algorithm>

namespace vonnel {

namespace {

// A minimum set on a widget replaces its own in a layout; this one is floor or the widget's hint, whichever is
// more, and is set again whenever the widget's hint may have changed (its font, style or range), each of which
// asks its parent for a new layout.
class ContentWidth : public QObject {
public:
    ContentWidth(QWidget* widget, int floor) : QObject(widget), m_widget(widget), m_floor(floor) {
        if (QWidget* parent = widget->parentWidget())
            parent->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_widget->parentWidget() && event->type() == QEvent::LayoutRequest)
            apply();
        return false;
    }

private:
    // Unchanged, the minimum asks for no new layout, so this settles.
    void apply() { m_widget->setMinimumWidth(std::max(m_floor, m_widget->sizeHint().width())); }

    QWidget* m_widget;
    int m_floor;
};

} // namespace

void keep_content_width(QWidget* widget, int floor) {
    // A fixed policy keeps the widget at its minimum rather than stretching it over a row's spare room.
    widget->setSizePolicy(QSizePolicy::Fixed, widget->sizePolicy().verticalPolicy());
    new ContentWidth(widget, floor);
}

} // namespace vonnel
