#pragma once

#include "utils/date_time.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QDateEdit;
class QLabel;
class QTimeEdit;

namespace vonnel {

class TimezoneSelector;

// Date, time and zone of a scheduled send: reads the fields as wall-clock time in the zone, converts it to
// naive UTC, decides whether it lies far enough ahead and previews the instant in four reference zones.
class ScheduleDateTimeWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScheduleDateTimeWidget(QWidget* parent = nullptr, bool show_preview = true, int min_future_minutes = 5);

    bool show_preview() const { return m_show_preview; }
    int min_future_minutes() const { return m_min_future_minutes; }

    // The two fields as one naive date-time, seconds zero.
    DateTime local_datetime() const;
    // The selection in UTC as the last evaluation found it; nothing while it is invalid.
    OptDateTime utc_datetime() const { return m_utc_datetime; }
    QString timezone() const;
    bool is_valid() const { return m_utc_datetime.has_value(); }

    // With is_utc, dt is converted to the zone's wall clock first (an unknown zone throws InvalidArgument
    // "Invalid timezone: {zone}" before anything changes).
    void set_datetime(const DateTime& dt, const QString& timezone_str = QStringLiteral("UTC"), bool is_utc = true);
    void set_minimum_date(const QDate& date);

    // Runs the evaluation again against the present time: a selection that was far enough ahead when it was
    // made may not be any more. Returns the new validity.
    bool revalidate();

    QDateEdit* date_edit() const { return m_date_edit; }
    QTimeEdit* time_edit() const { return m_time_edit; }
    TimezoneSelector* timezone_selector() const { return m_timezone_selector; }
    QLabel* utc_label() const { return m_utc_label; }
    QLabel* validation_label() const { return m_validation_label; }
    // (zone id, value label) in preview order; empty without the preview.
    const QList<QPair<QString, QLabel*>>& preview_labels() const { return m_preview_labels; }

signals:
    // After every evaluation that finds the selection valid.
    void datetime_changed(const vonnel::DateTime& utc, const QString& zone);
    // After every evaluation, valid or not (owners that follow invalid selections too listen here).
    void evaluated(bool valid);

private:
    void _on_datetime_changed();
    void _update_preview(const DateTime& local, const QString& zone);
    void _clear_preview();
    void _set_initial_values();

    bool m_show_preview;
    int m_min_future_minutes;
    OptDateTime m_utc_datetime;
    QDateEdit* m_date_edit = nullptr;
    QTimeEdit* m_time_edit = nullptr;
    TimezoneSelector* m_timezone_selector = nullptr;
    QLabel* m_utc_label = nullptr;
    QLabel* m_validation_label = nullptr;
    QList<QPair<QString, QLabel*>> m_preview_labels;
};

} // namespace vonnel
