#include "services/run_reports.h"

namespace vonnel {

RunReports* RunReports::instance() {
    // Never destroyed: a pool thread may still post while the program ends.
    static RunReports* reports = new RunReports();
    return reports;
}

} // namespace vonnel
