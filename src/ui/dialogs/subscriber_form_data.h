#pragma once

#include "utils/date_time.h"

#include <QMetaType>
#include <QString>

namespace vonnel {

// What the add dialog hands back; the main window creates the subscriber from it.
struct SubscriberFormData {
    QString email; // trimmed, lower case
    QString name;  // trimmed
    bool consent_given = false;
    OptDateTime consent_date; // absent without consent
    QString tags;             // checked chip names joined with ", "
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::SubscriberFormData)
