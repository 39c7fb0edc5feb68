#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;

namespace vonnel {

// A drop-down list of the common IANA zones, with a row showing the present time in the chosen one.
class TimezoneSelector : public QWidget {
    Q_OBJECT
public:
    explicit TimezoneSelector(QWidget* parent = nullptr, bool show_current_time = true, bool group_by_region = false);

    bool show_current_time() const { return m_show_current_time; }
    bool group_by_region() const { return m_group_by_region; }

    QString timezone() const { return m_current_timezone; }
    // Selects the row of a known zone from the list; anything else is logged and changes nothing.
    void set_timezone(const QString& zone);
    void refresh_time_display();

    QComboBox* combo() const { return m_combo; }
    // Null without the current-time row.
    QLabel* time_label() const { return m_time_label; }

signals:
    void timezone_changed(const QString& zone);

private:
    void _populate_timezones();
    void _on_selection_changed(int index);
    void _update_time_display();

    bool m_show_current_time;
    bool m_group_by_region;
    QString m_current_timezone = QStringLiteral("UTC");
    QComboBox* m_combo = nullptr;
    QLabel* m_time_label = nullptr;
};

} // namespace vonnel
