/*
 * Offers the recurrence types as radio buttons built from one table, which also supplies the
 * tooltips and the description sentence. A button that becomes checked leads through the group's
 * toggle signal to _on_choice, which stores the type, refreshes the description and then tells
 * listeners. Setting the choice from code takes the same toggle path but is muted by a flag. A
 * second flag keeps the click that completes a new choice from being reported again.
 */
#include "ui/scheduling/recurrence_widget.h"

#include "ui/components/theme_colours.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QTime>
#include <QVBoxLayout>
#include <utility>

namespace vonnel {

namespace {

struct Choice {
    RecurrenceType type;
    const char* text;
    const char* tooltip;
    const char* description;
};

// The order here is the order on screen. ONCE must stay in the table, because the constructor
// checks its button without testing for null.
constexpr Choice kChoices[] = {
    {RecurrenceType::ONCE, "Send Once", "Send the campaign one time only",
     "This campaign will be sent one time at the scheduled date and time."},
    {RecurrenceType::DAILY, "Daily", "Send every day at the scheduled time",
     "This campaign will be sent every day at the scheduled time. Each send creates a new delivery record."},
    {RecurrenceType::WEEKLY, "Weekly", "Send every week on the same day",
     "This campaign will be sent every week on the same day (e.g., every Monday at 9 AM)."},
    {RecurrenceType::BIWEEKLY, "Bi-Weekly", "Send every two weeks on the same day",
     "This campaign will be sent every two weeks on the same day (e.g., every other Monday at 9 AM)."},
    {RecurrenceType::MONTHLY, "Monthly", "Send every month on the same date",
     "This campaign will be sent every month on the same date (e.g., the 15th of each month at 9 AM). If the date "
     "doesn't exist in a month (like the 31st), it will be sent on the last day of that month."},
};

} // namespace

// A type missing from the table gives an empty string.
QString RecurrenceWidget::description_for(RecurrenceType type) {
    for (const Choice& c : kChoices)
        if (c.type == type) {
            QString text = QString::fromUtf8(c.description);
            // The example's hour as the computer writes times: "09:00" where a 24-hour clock is read.
            const QLocale locale;
            // A short time format without the letter A has no AM/PM marker, so with HH:mm "every
            // Monday at 9 AM" becomes "every Monday at 09:00". The C locale keeps the English
            // wording, and texts without "9 AM" pass through unchanged.
            if (locale.language() != QLocale::C &&
                !locale.timeFormat(QLocale::ShortFormat).contains(QLatin1Char('A'), Qt::CaseInsensitive))
                text.replace(QStringLiteral("9 AM"), locale.toString(QTime(9, 0), QLocale::ShortFormat));
            return text;
        }
    return {};
}

RecurrenceWidget::RecurrenceWidget(QWidget* parent, bool show_description) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Two choices a row, in reading order: the longest description (monthly) wraps into several lines, and with
    // the choices one under another the dialog had no room for it on a short screen.
    auto* buttons = new QGridLayout();
    buttons->setSpacing(8);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    int at = 0;
    for (const Choice& c : kChoices) {
        auto* button = new QRadioButton(QString::fromUtf8(c.text), this);
        button->setToolTip(QString::fromUtf8(c.tooltip));
        m_group->addButton(button);
        // Five choices land at (0,0), (0,1), (1,0), (1,1) and (2,0).
        buttons->addWidget(button, at / 2, at % 2);
        ++at;
        m_buttons.append({c.type, button});
    }
    layout->addLayout(buttons);
    if (show_description) {
        m_description = new QLabel(this);
        m_description->setWordWrap(true);
        set_themed_style_sheet(m_description, QStringLiteral("color: #666; font-style: italic;"));
        layout->addWidget(m_description);
    }
    // Checked before the signals are connected, so construction reports no choice; it matches the
    // initial value of m_current.
    button(RecurrenceType::ONCE)->setChecked(true);
    _update_description();
    // The choice follows the checked button however it got checked: a screen reader toggles it without a click.
    connect(m_group, &QButtonGroup::buttonToggled, this, [this](QAbstractButton* b, bool checked) {
        // A change of choice toggles two buttons, the old one off and the new one on; only the one
        // switched on counts.
        if (checked && !m_silent)
            _on_choice(b);
    });
    // A click on the choice already checked changes nothing but is reported again.
    connect(m_group, &QButtonGroup::buttonClicked, this, [this] {
        // Qt emits toggled before clicked, so for a click on a new choice _on_choice has already
        // reported and set the flag. The exchange clears it and stays quiet; a click on the
        // checked button finds it false and reports.
        if (!std::exchange(m_choiceJustMade, false))
            emit recurrence_changed(m_current);
    });
}

QRadioButton* RecurrenceWidget::button(RecurrenceType type) const {
    for (const auto& [t, b] : m_buttons)
        if (t == type)
            return b;
    return nullptr;
}

// A type without a button leaves the choice as it was.
void RecurrenceWidget::set_recurrence(RecurrenceType recurrence_type) {
    if (QRadioButton* b = button(recurrence_type)) {
        // setChecked emits the toggle synchronously, so the flag has to surround exactly this
        // call; m_current is then set by hand because _on_choice was skipped.
        m_silent = true;
        b->setChecked(true);
        m_silent = false;
        m_current = recurrence_type;
        _update_description();
    }
}

void RecurrenceWidget::set_enabled_recurrences(const QList<RecurrenceType>& enabled) {
    for (const auto& [t, b] : m_buttons)
        b->setEnabled(enabled.contains(t));
}

void RecurrenceWidget::_on_choice(const QAbstractButton* chosen) {
    for (const auto& [t, b] : m_buttons) {
        if (b == chosen) {
            m_current = t;
            m_choiceJustMade = true;
            _update_description();
            // Emitted last, so a slot that asks for recurrence() or reads the label already finds
            // the new choice.
            emit recurrence_changed(t);
            return;
        }
    }
}

void RecurrenceWidget::_update_description() {
    if (m_description)
        m_description->setText(description_for(m_current));
}

} // namespace vonnel
