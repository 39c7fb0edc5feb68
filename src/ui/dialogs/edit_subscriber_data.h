#pragma once

#include "utils/date_time.h"

#include <QMetaType>
#include <QString>

namespace vonnel {

// What the edit dialog hands back, and the values it remembers when a subscriber is loaded.
struct EditSubscriberData {
    qint64 id = 0;
    QString email;
    QString name;
    bool consent_given = false;
    OptDateTime consent_date;
    QString tags;
    OptDateTime original_updated_at;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::EditSubscriberData)
