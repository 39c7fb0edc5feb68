#pragma once

#include "services/batch_result.h"

#include <QString>
#include <QStyle>

namespace vonnel {

// How a send from the send dialog ended.
enum class SendOutcome { NONE, COMPLETE, WITH_ERRORS, INCOMPLETE, NOTHING_TO_SEND, ERROR };

// What the result page and the status bar say about a send that ended.
struct SendOutcomeText {
    QString header;
    QString color;
    // Standard icons: an emoji shows as an empty box where no colour-emoji font is installed.
    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
    QString detail;
    QString summary; // one line, for the status bar
};

// remaining: rows still queued when the run ended; status_error: why the campaign's final status is not stored yet
// (empty when it is).
SendOutcomeText send_outcome_text(SendOutcome outcome, const BatchResult& result, int remaining,
                                  const QString& status_error);

// "9 sent, 3 failed, 1 in doubt, 34 not sent yet": the run's account as every sentence of the outcome tells it;
// the counts that are 0 are not said, except the sent count.
QString run_account_text(const BatchResult& result, int remaining);

// "2 no longer have valid consent, 1 no longer among the campaign's recipients".
QString left_out_reasons(const BatchResult& result);

} // namespace vonnel
