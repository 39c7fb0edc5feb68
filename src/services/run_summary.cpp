/*
 * Turns the outcome of one send run into the text the user reads: error lines are reduced to
 * distinct causes, and the counts are joined into one line that leaves out the zero parts, apart
 * from the sent count.
 */
#include "services/run_summary.h"

namespace vonnel {

void RunSummary::add_errors(const QStringList& errors) {
    for (const QString& line : errors) {
        // An address holds no ": ", so what follows the first one is the peer's answer.
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        // "address: Connection refused" is cut two characters past the colon's position and leaves
        // "Connection refused"; a line without the separator is itself the cause.
        const QString cause = (colon < 0 ? line : line.mid(colon + 2)).trimmed();
        if (!cause.isEmpty() && !causes.contains(cause))
            causes << cause;
    }
}

QString RunSummary::counts_text() const {
    QStringList parts{QStringLiteral("%1 sent").arg(sent)};
    // Causes are told only inside this part, so with failed at 0 they stay unsaid even if
    // add_errors collected some.
    if (failed > 0) {
        QString part = QStringLiteral("%1 failed").arg(failed);
        if (!causes.isEmpty())
            part += QStringLiteral(" (%1)").arg(causes.join(QStringLiteral("; ")));
        parts << part;
    }
    if (remaining > 0)
        parts << QStringLiteral("%1 remaining").arg(remaining);
    if (in_doubt > 0)
        parts << QStringLiteral("%1 in doubt (not sent again unless you choose so)").arg(in_doubt);
    if (left_out() > 0) {
        QStringList why;
        if (left_out_no_consent > 0)
            why << QStringLiteral("%1 no valid consent").arg(left_out_no_consent);
        if (left_out_not_recipient > 0)
            why << (has_segment ? QStringLiteral("%1 no longer in the segment")
                                : QStringLiteral("%1 no longer a recipient"))
                       .arg(left_out_not_recipient);
        parts << QStringLiteral("%1 left out: %2").arg(left_out()).arg(why.join(QStringLiteral(", ")));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace vonnel
