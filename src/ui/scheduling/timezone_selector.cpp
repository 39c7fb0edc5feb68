/*
 * Keeps a combo box of zones and m_current_timezone in step and, if asked to, shows the present
 * time in that zone. A choice in the list runs _on_selection_changed(), which stores the zone,
 * redraws the time and emits timezone_changed; set_timezone() reaches the same state from code.
 * The zone id sits in each row's item data and the visible text is only a label.
 */
#include "ui/scheduling/timezone_selector.h"

#include "services/scheduler/timezone_utils.h"
#include "utils/logging.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.scheduling.timezone_selector");
    return l;
}
} // namespace

TimezoneSelector::TimezoneSelector(QWidget* parent, bool show_current_time, bool group_by_region)
    : QWidget(parent), m_show_current_time(show_current_time), m_group_by_region(group_by_region) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_combo = new QComboBox(this);
    m_combo->setMinimumWidth(300);
    layout->addWidget(m_combo);
    if (m_show_current_time) {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 5, 0, 0);
        row->addWidget(new QLabel(QStringLiteral("Current time: "), this));
        m_time_label = new QLabel(QStringLiteral("-"), this);
        m_time_label->setStyleSheet(QStringLiteral("font-weight: bold;"));
        row->addWidget(m_time_label);
        row->addStretch();
        layout->addLayout(row);
    }
    _populate_timezones();
    // Connected only now, so that filling the list and the first selection announce nothing.
    connect(m_combo, &QComboBox::currentIndexChanged, this, &TimezoneSelector::_on_selection_changed);
}

void TimezoneSelector::_populate_timezones() {
    m_combo->clear();
    if (!m_group_by_region) {
        for (const auto& [zone, text] : get_common_timezones(true, true))
            m_combo->addItem(text, zone);
    } else {
        // If the cast gives null, the headings stay selectable, but their empty id makes
        // _on_selection_changed() ignore them.
        auto* model = qobject_cast<QStandardItemModel*>(m_combo->model());
        for (const auto& [region, zones] : get_timezone_groups()) {
            m_combo->addItem(QStringLiteral("--- %1 ---").arg(region), QString());
            if (model)
                model->item(m_combo->count() - 1)->setEnabled(false);
            for (const auto& [zone, text] : zones)
                m_combo->addItem(text, zone);
        }
    }
    // Adding to an empty combo selects its first row, which is a heading in the grouped list, so
    // the starting zone is chosen explicitly.
    set_timezone(QStringLiteral("UTC"));
}

void TimezoneSelector::_on_selection_changed(int index) {
    // An index of -1 yields an empty string here, so a cleared list leaves the stored zone as it
    // was.
    const QString zone = m_combo->itemData(index).toString();
    if (zone.isEmpty() || !is_valid_timezone(zone))
        return;
    m_current_timezone = zone;
    _update_time_display();
    emit timezone_changed(zone);
}

void TimezoneSelector::set_timezone(const QString& zone) {
    if (!is_valid_timezone(zone)) {
        logger()->warn("Invalid timezone: {}", zone);
        return;
    }
    int at = -1;
    // Stops at the first match, so a zone listed twice selects its earlier row.
    for (int i = 0; i < m_combo->count() && at < 0; ++i)
        if (m_combo->itemData(i).toString() == zone)
            at = i;
    if (at < 0) {
        // A zone the list lacks (the computer's own, with a name of three parts or an older one the zone database
        // links) joins it where its offset puts it, rather than the choice falling back to another zone's time.
        const DateTime now = DateTime::now();
        // The new row goes before the first zone with a greater offset: 20700 seconds lands in
        // front of a zone at 21600 and behind one at 19800 or an equal 20700. Headings are
        // skipped, and with no greater offset the row goes to the end.
        const qint64 offset = utc_offset_seconds_at(zone, now).value_or(0);
        at = m_combo->count();
        for (int i = 0; i < m_combo->count(); ++i) {
            const QString listed = m_combo->itemData(i).toString();
            if (!listed.isEmpty() && utc_offset_seconds_at(listed, now).value_or(0) > offset) {
                at = i;
                break;
            }
        }
        // Inserting above the current row shifts its index, which the combo would announce as a
        // change of zone. The block ends with this scope.
        const QSignalBlocker quiet(m_combo);
        m_combo->insertItem(at, zone_choice_text(zone), zone);
    }
    // Signals work again here, so moving to another row emits timezone_changed. If the row is
    // already current no signal comes, hence the two direct steps below.
    m_combo->setCurrentIndex(at);
    m_current_timezone = zone;
    _update_time_display();
}

void TimezoneSelector::refresh_time_display() {
    _update_time_display();
}

void TimezoneSelector::_update_time_display() {
    if (!m_time_label)
        return;
    try {
        // Needed only for the DST mark. The mid(11) below drops the date and its space:
        // "2025-01-31 14:05 CET" shows as "14:05 CET".
        const TimezoneInfo info = get_timezone_info(m_current_timezone);
        // "YYYY-MM-DD HH:MM ABBR": the abbreviation as the zone database names it at this instant.
        QString text = format_datetime_for_display(DateTime::now(), m_current_timezone, true).mid(11);
        if (info.is_dst)
            text += QStringLiteral(" (DST)");
        m_time_label->setText(text);
    } catch (const std::exception& e) {
        // A dash replaces the text, so the previous zone's time does not stay beside the new
        // choice.
        m_time_label->setText(QStringLiteral("-"));
        logger()->warn("Failed to get timezone info: {}", e.what());
    }
}

} // namespace vonnel
