#pragma once

#include "utils/date_time.h"

#include <QString>

namespace vonnel {

// What the clocks do to a time chosen on the wall clock of the zone on its day (skipped, so the run goes later; or
// read twice, so it goes at the first), for the screens that show that run; empty when it reads once.
QString clock_change_note(const DateTime& local, const QString& zone, bool recurring);

} // namespace vonnel
