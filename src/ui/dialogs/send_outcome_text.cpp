/*
 * Turns the counts of a finished send into the English wording shown to the user. The functions
 * keep no state and touch no widgets: the text depends only on the arguments. The main one picks
 * header, colour, icon, detail and status-bar summary by outcome, building most sentences around
 * one shared account of the counts. Notes on left-out recipients and on a status that could not be
 * stored are added after that choice, so they can follow different outcomes.
 */
#include "ui/dialogs/send_outcome_text.h"

#include <QStringList>

namespace vonnel {

// Returns an empty string when both counts are zero. With 1 and 2 it gives "1 no longer has valid
// consent, 2 no longer among the campaign's recipients".
QString left_out_reasons(const BatchResult& r) {
    QStringList parts;
    if (r.left_out_no_consent > 0)
        parts << QStringLiteral("%1 no longer %2 valid consent")
                     .arg(r.left_out_no_consent)
                     .arg(r.left_out_no_consent == 1 ? QStringLiteral("has") : QStringLiteral("have"));
    if (r.left_out_not_recipient > 0)
        parts << QStringLiteral("%1 no longer among the campaign's recipients").arg(r.left_out_not_recipient);
    return parts.join(QStringLiteral(", "));
}

QString run_account_text(const BatchResult& r, int remaining) {
    // The sent count is stated even when it is 0, so the account is never empty and can open a
    // sentence. 5 sent, 0 failed, 1 in doubt and 3 remaining give "5 sent, 1 in doubt, 3 not sent
    // yet".
    QStringList parts{QStringLiteral("%1 sent").arg(r.sent)};
    if (r.failed > 0)
        parts << QStringLiteral("%1 failed").arg(r.failed);
    if (r.in_doubt > 0)
        parts << QStringLiteral("%1 in doubt").arg(r.in_doubt);
    if (remaining > 0)
        parts << QStringLiteral("%1 not sent yet").arg(remaining);
    return parts.join(QStringLiteral(", "));
}

SendOutcomeText send_outcome_text(SendOutcome outcome, const BatchResult& result, int remaining,
                                  const QString& status_error) {
    SendOutcomeText t;
    const QString account = run_account_text(result, remaining);
    // Starts with a space because it is appended straight after a full stop.
    const QString stayQueued = QStringLiteral(" Those not sent yet stay queued: \"Retry Send\" on the Campaigns page "
                                              "sends them later.");
    const QString refusedForNow =
        result.refused_for_now == 0
            ? QString()
            : QStringLiteral(" The mail server refused %1 of them for now (it asks to try later), also when tried "
                             "again in this run.")
                  .arg(result.refused_for_now);
    switch (outcome) {
    case SendOutcome::ERROR: {
        t.header = QStringLiteral("Send Failed");
        t.color = QStringLiteral("#e74c3c");
        t.icon = QStyle::SP_MessageBoxCritical;
        // The last recorded error is taken as the cause; last() needs a non-empty list, hence the
        // check.
        const QString cause = result.errors.isEmpty() ? QString() : result.errors.last();
        const QString ended = cause.endsWith(QLatin1Char('.')) ? cause : cause + QLatin1Char('.');
        // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the error
        // text is left as it is.
        t.detail = QStringLiteral("The send stopped: %1 %2.").arg(ended, account) + (remaining > 0 ? stayQueued : QString());
        t.summary = QStringLiteral("Campaign send failed (%1): %2").arg(account, cause);
        break;
    }
    case SendOutcome::NOTHING_TO_SEND:
        t.header = QStringLiteral("Nothing to Send");
        t.color = QStringLiteral("#7f8c8d");
        t.icon = QStyle::SP_MessageBoxInformation;
        t.detail = QStringLiteral("Every recipient has already been sent this campaign. Its status was not changed.");
        t.summary = QStringLiteral("Nothing to send: every recipient already has this campaign");
        break;
    case SendOutcome::INCOMPLETE:
        t.header = QStringLiteral("Send Incomplete");
        t.color = QStringLiteral("#f39c12");
        t.icon = QStyle::SP_MessageBoxWarning;
        // The refusal sentence says "of them", meaning those not sent yet, so it must follow
        // stayQueued and is dropped with it when nothing remains.
        t.detail = account + QLatin1Char('.') + (remaining > 0 ? stayQueued + refusedForNow : QString());
        t.summary = QStringLiteral("Campaign send incomplete: ") + account;
        // Independent of remaining: a run can be incomplete through doubtful deliveries alone.
        if (result.in_doubt > 0)
            t.detail += QStringLiteral(" In doubt: no answer came after the message went out, so it may have "
                                       "arrived. They are not sent again unless you choose so: you are asked once this "
                                       "window is closed.");
        break;
    case SendOutcome::WITH_ERRORS:
        t.header = QStringLiteral("Send Completed with Errors");
        t.color = QStringLiteral("#f39c12");
        t.icon = QStyle::SP_MessageBoxWarning;
        t.detail = account + QStringLiteral(". \"Send to Failed Recipients\" on the Campaigns page sends again to "
                                            "those who failed, and to nobody else.");
        t.summary = QStringLiteral("Campaign send completed with errors: ") + account;
        break;
    case SendOutcome::COMPLETE:
    case SendOutcome::NONE:
        // The break in this branch leaves the switch, so the success wording below is skipped.
        // Detail stays empty on both paths.
        if (result.sent == 0 && result.left_out() > 0) {
            // Everyone this run came to had left: nothing went out, and nothing failed either.
            t.header = QStringLiteral("Nothing Sent");
            t.color = QStringLiteral("#7f8c8d");
            t.icon = QStyle::SP_MessageBoxInformation;
            t.summary = QStringLiteral("Campaign not sent: every remaining recipient was left out");
            break;
        }
        t.header = QStringLiteral("Send Complete");
        t.color = QStringLiteral("#27ae60");
        t.icon = QStyle::SP_DialogApplyButton;
        t.summary = result.sent > 0 ? QStringLiteral("Campaign sent successfully!")
                                    : QStringLiteral("Campaign send completed with errors");
        break;
    }
    // Comes after the switch because the cases assign the summary outright. Example: "Campaign
    // sent successfully! (2 left out)".
    if (result.left_out() > 0 && outcome != SendOutcome::NOTHING_TO_SEND)
        t.summary += QStringLiteral(" (%1 left out)").arg(result.left_out());
    if (!status_error.isEmpty()) {
        // The blank line separates this from earlier detail; a complete send has none, so the note
        // then stands alone.
        t.detail += (t.detail.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                    QStringLiteral("The campaign's status could not be saved yet: %1 It is saved as soon as the "
                                   "database can be written again.")
                        .arg(status_error.endsWith(QLatin1Char('.')) ? status_error : status_error + QLatin1Char('.'));
    }
    return t;
}

} // namespace vonnel
