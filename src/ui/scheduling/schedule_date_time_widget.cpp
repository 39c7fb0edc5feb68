/*
 * Lets the user enter a date, a wall-clock time and a time zone, and turns them into one UTC
 * moment. Changes to the fields arrive at _on_datetime_changed, which converts the entry, checks
 * that it lies far enough ahead, stores the result or nothing, and updates the labels. Listeners
 * get the moment itself only when it is valid, and then in either case whether it was. The
 * optional preview shows the same moment in a few fixed zones.
 */
#include "ui/scheduling/schedule_date_time_widget.h"

#include "services/scheduler/timezone_utils.h"
#include "ui/components/theme_colours.h"
#include "ui/scheduling/timezone_selector.h"
#include "utils/invalid_argument.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace vonnel {

namespace {

// The zone is the identifier passed to the conversion and matched against its result; the caption
// is only what the row shows.
struct PreviewZone {
    const char* zone;
    const char* caption;
};
constexpr PreviewZone kPreviewZones[] = {{"America/New_York", "New York"},
                                         {"America/Los_Angeles", "Los Angeles"},
                                         {"Europe/London", "London"},
                                         {"Asia/Tokyo", "Tokyo"}};

} // namespace

// Builds the fields, labels and optional preview first and fills in values last, because the
// evaluation writes to the labels and reads all three inputs.
ScheduleDateTimeWidget::ScheduleDateTimeWidget(QWidget* parent, bool show_preview, int min_future_minutes)
    : QWidget(parent), m_show_preview(show_preview), m_min_future_minutes(min_future_minutes) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* fields = new QHBoxLayout();
    auto* dateGroup = new QGroupBox(QStringLiteral("Date"), this);
    auto* dateLayout = new QVBoxLayout(dateGroup);
    m_date_edit = new QDateEdit(dateGroup);
    m_date_edit->setCalendarPopup(true);
    // Each field sits alone under its group's title, which is what a screen reader says for it.
    m_date_edit->setAccessibleName(dateGroup->title());
    m_date_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // The computer's own date, read through the program's clock.
    m_date_edit->setMinimumDate(DateTime::now().toQDateTime().toLocalTime().date());
    dateLayout->addWidget(m_date_edit);
    fields->addWidget(dateGroup);
    auto* timeGroup = new QGroupBox(QStringLiteral("Time"), this);
    auto* timeLayout = new QVBoxLayout(timeGroup);
    m_time_edit = new QTimeEdit(timeGroup);
    m_time_edit->setDisplayFormat(QStringLiteral("HH:mm"));
    m_time_edit->setAccessibleName(timeGroup->title());
    timeLayout->addWidget(m_time_edit);
    fields->addWidget(timeGroup);
    layout->addLayout(fields);

    auto* zoneGroup = new QGroupBox(QStringLiteral("Timezone"), this);
    auto* zoneLayout = new QVBoxLayout(zoneGroup);
    m_timezone_selector = new TimezoneSelector(zoneGroup, true, false);
    m_timezone_selector->combo()->setAccessibleName(zoneGroup->title());
    zoneLayout->addWidget(m_timezone_selector);
    if (!computer_timezone()) {
        // Said, not guessed: the times below would otherwise read as the computer's own.
        auto* unknown = new QLabel(QStringLiteral("The computer's time zone could not be found: UTC is shown. Choose "
                                                  "the zone your times are in."),
                                   zoneGroup);
        unknown->setObjectName(QStringLiteral("unknownZoneNote"));
        unknown->setWordWrap(true);
        zoneLayout->addWidget(unknown);
    }
    layout->addWidget(zoneGroup);

    auto* utcRow = new QHBoxLayout();
    utcRow->addWidget(new QLabel(QStringLiteral("Scheduled Time (UTC):"), this));
    m_utc_label = new QLabel(QStringLiteral("-"), this);
    set_themed_style_sheet(m_utc_label, QStringLiteral("font-weight: bold; color: #2196F3;"));
    utcRow->addWidget(m_utc_label);
    utcRow->addStretch();
    layout->addLayout(utcRow);

    if (m_show_preview) {
        auto* previewGroup = new QGroupBox(QStringLiteral("Send Time Preview"), this);
        auto* previewLayout = new QVBoxLayout(previewGroup);
        for (const PreviewZone& p : kPreviewZones) {
            auto* row = new QHBoxLayout();
            auto* caption = new QLabel(QString::fromUtf8(p.caption) + QLatin1Char(':'), previewGroup);
            caption->setMinimumWidth(100);
            row->addWidget(caption);
            auto* value = new QLabel(QStringLiteral("-"), previewGroup);
            row->addWidget(value);
            row->addStretch();
            previewLayout->addLayout(row);
            // Filled only when the preview is wanted; the preview methods loop over this list, so
            // without it they do nothing.
            m_preview_labels.append({QString::fromUtf8(p.zone), value});
        }
        layout->addWidget(previewGroup);
    }

    m_validation_label = new QLabel(this);
    // The message can be the text of an exception; as plain text it is shown literally, not read
    // as markup.
    m_validation_label->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(m_validation_label, QStringLiteral("color: #f44336;"));
    layout->addWidget(m_validation_label);

    // All three inputs lead to the same full evaluation, since a change of zone alone moves the
    // UTC moment just as a new time does.
    connect(m_date_edit, &QDateEdit::dateChanged, this, [this] { _on_datetime_changed(); });
    connect(m_time_edit, &QTimeEdit::timeChanged, this, [this] { _on_datetime_changed(); });
    connect(m_timezone_selector, &TimezoneSelector::timezone_changed, this, [this] { _on_datetime_changed(); });
    _set_initial_values();
}

void ScheduleDateTimeWidget::_set_initial_values() {
    const DateTime now = DateTime::now();
    // Adds one to five minutes on top of the minimum, aiming at a five-minute mark. With a minimum
    // of 15, 10:07 gives 15 + 3 = 18 and so 10:25; 10:05 gives 15 + 5 = 20 and also 10:25.
    const int lead = m_min_future_minutes + (5 - now.minute() % 5);
    const DateTime start = now.addSecs(qint64(lead) * 60);
    // Rebuilt without the seconds, which moves the moment back by less than a minute; the extra
    // minute or more in the lead makes up for that, so the minimum is still met.
    const DateTime initial =
        DateTime::fromParts(start.year(), start.month(), start.day(), start.hour(), start.minute());
    // The user reads and types the time as the computer's clock shows it: the widget opens on the computer's zone
    // (UTC, said so, where it cannot be found), and the fields hold that moment as wall-clock time there.
    m_timezone_selector->set_timezone(display_timezone());
    const DateTime local = convert_from_utc(initial, m_timezone_selector->timezone()); // a listed zone: it converts
    QDate date(local.year(), local.month(), local.day());
    // The minimum is today on the computer's calendar, while the date here comes from the selected
    // zone; an earlier date is raised to the minimum.
    if (date < m_date_edit->minimumDate())
        date = m_date_edit->minimumDate();
    m_date_edit->setDate(date);
    m_time_edit->setTime(QTime(local.hour(), local.minute()));
    // The setters above signal only real changes, so this call makes sure the labels and the
    // stored moment are evaluated at least once.
    _on_datetime_changed();
}

// Bare wall-clock parts with no zone attached; they mean a moment only together with timezone().
DateTime ScheduleDateTimeWidget::local_datetime() const {
    const QDate d = m_date_edit->date();
    const QTime t = m_time_edit->time();
    return DateTime::fromParts(d.year(), d.month(), d.day(), t.hour(), t.minute());
}

QString ScheduleDateTimeWidget::timezone() const {
    return m_timezone_selector->timezone();
}

// With is_utc, dt is first converted to wall-clock time in timezone_str; otherwise it is taken as
// already being that zone's wall-clock time.
void ScheduleDateTimeWidget::set_datetime(const DateTime& dt, const QString& timezone_str, bool is_utc) {
    const DateTime local = is_utc ? convert_from_utc(dt, timezone_str) : dt;
    // A changed date or time is evaluated at once, while the selector may still hold the earlier
    // zone, so listeners can hear in-between results before the last setter has run.
    m_date_edit->setDate(QDate(local.year(), local.month(), local.day()));
    m_time_edit->setTime(QTime(local.hour(), local.minute()));
    m_timezone_selector->set_timezone(timezone_str);
}

// If the current date lies before the new minimum, Qt moves it up, and that change is evaluated
// like one made by the user.
void ScheduleDateTimeWidget::set_minimum_date(const QDate& date) {
    m_date_edit->setMinimumDate(date);
}

// A time that was far enough ahead when entered can become too close while the widget stays open,
// so this checks again against the present clock. It also emits the signals again.
bool ScheduleDateTimeWidget::revalidate() {
    _on_datetime_changed();
    return is_valid();
}

void ScheduleDateTimeWidget::_on_datetime_changed() {
    const DateTime local = local_datetime();
    const QString zone = timezone();
    OptDateTime utc;
    QString message;
    // Both ways to fail leave utc empty and differ only in the message: too early, or the text of
    // whatever the conversion threw. With a lead of 15 at 10:00, 10:15 is accepted and 10:14
    // refused.
    try {
        const DateTime converted = convert_to_utc(local, zone);
        // Inclusive: exactly the lead ahead is far enough.
        if (converted >= DateTime::now().addSecs(qint64(m_min_future_minutes) * 60))
            utc = converted;
        else
            message = QStringLiteral("Must be at least %1 minutes in the future").arg(m_min_future_minutes);
    } catch (const std::exception& e) {
        message = error_text(e);
    }
    m_validation_label->setText(message);
    // Stored before the signals go out, so a slot that asks the widget back sees the same result
    // it is being told.
    m_utc_datetime = utc;
    if (utc) {
        m_utc_label->setText(format_datetime_for_display(*utc, QStringLiteral("UTC"), false) + QStringLiteral(" UTC"));
        _update_preview(local, zone);
        emit datetime_changed(*utc, zone);
    } else {
        m_utc_label->setText(QStringLiteral("Invalid"));
        _clear_preview();
    }
    // Sent for valid and invalid entries alike, after datetime_changed when there is one, so a
    // listener can follow validity from this signal alone.
    emit evaluated(utc.has_value());
}

void ScheduleDateTimeWidget::_update_preview(const DateTime& local, const QString& zone) {
    if (m_preview_labels.isEmpty())
        return;
    QStringList zones;
    for (const auto& [name, label] : m_preview_labels)
        zones << name;
    // Stays empty if the calculation throws, and the loop below then puts a dash in each row; a
    // failed preview does not make the chosen time invalid.
    SendTimePreview preview;
    try {
        preview = calculate_send_time_preview(local, zone, zones);
    } catch (const std::exception&) {
    }
    for (const auto& [name, label] : m_preview_labels) {
        QString text = QStringLiteral("-");
        // Matched by zone name, so neither the order of the results nor a missing zone can put a
        // time in the wrong row.
        for (const auto& [z, value] : preview)
            if (z == name)
                text = value;
        label->setText(text);
    }
}

// Used when the entry is invalid, so that no times from an earlier valid entry remain on show.
void ScheduleDateTimeWidget::_clear_preview() {
    for (const auto& [name, label] : m_preview_labels)
        label->setText(QStringLiteral("-"));
}

} // namespace vonnel
