/*
 * Wraps a TimezoneSelector in a titled group box and holds no zone of its own: reads, changes and
 * refreshes go straight to the selector.
 */
#include "ui/scheduling/timezone_selector_group.h"

#include "ui/scheduling/timezone_selector.h"

#include <QVBoxLayout>

namespace vonnel {

TimezoneSelectorGroup::TimezoneSelectorGroup(const QString& title, QWidget* parent, bool show_current_time,
                                             bool group_by_region)
    : QGroupBox(title, parent) {
    auto* layout = new QVBoxLayout(this);
    m_selector = new TimezoneSelector(this, show_current_time, group_by_region);
    layout->addWidget(m_selector);
    // Connected signal to signal, so the group announces just what the selector does, including
    // changes made through set_timezone().
    connect(m_selector, &TimezoneSelector::timezone_changed, this, &TimezoneSelectorGroup::timezone_changed);
}

QString TimezoneSelectorGroup::timezone() const {
    return m_selector->timezone();
}

void TimezoneSelectorGroup::set_timezone(const QString& zone) {
    m_selector->set_timezone(zone);
}

void TimezoneSelectorGroup::refresh_time_display() {
    m_selector->refresh_time_display();
}

} // namespace vonnel
