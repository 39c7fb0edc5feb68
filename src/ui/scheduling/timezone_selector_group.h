/*
 * Declares a titled box that offers the zone, time refresh and change signal of the selector
 * inside it.
 */
#pragma once

#include <QGroupBox>
#include <QString>

namespace vonnel {

class TimezoneSelector;

// A titled box around one TimezoneSelector.
class TimezoneSelectorGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TimezoneSelectorGroup(const QString& title = QStringLiteral("Timezone"), QWidget* parent = nullptr,
                                   bool show_current_time = true, bool group_by_region = false);

    QString timezone() const;
    void set_timezone(const QString& zone);
    void refresh_time_display();
    TimezoneSelector* selector() const { return m_selector; }

signals:
    void timezone_changed(const QString& zone);

private:
    // Created in the constructor as a Qt child of the group, which deletes it.
    TimezoneSelector* m_selector;
};

} // namespace vonnel
