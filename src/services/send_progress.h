#pragma once

#include "services/batch_result.h"

#include <QMetaType>
#include <QString>

namespace vonnel {

// One progress report of a send: the counts of its own run's rows, as the run's account tells them.
struct SendProgress {
    int sent = 0;
    int failed = 0;
    int left_out = 0;
    int remaining = 0;
    int total = 0;
    QString current_email;
    QString error_message;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::SendProgress)
Q_DECLARE_METATYPE(vonnel::BatchResult)
