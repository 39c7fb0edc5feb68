/*
 * Tests a campaign's subject, sender and body, and pairs each test with a sentence telling the
 * user what to change. The tests are built in one place in a fixed order; the problem list keeps
 * those that did not pass, and the refusal text joins that list behind the campaign's name.
 * Nothing is stored, so each call judges the campaign as it is handed in.
 */
#include "services/campaign_content_check.h"

#include "templates/link_targets.h"
#include "utils/header_text.h"

namespace vonnel {

// The failure text is filled in even for a check that passed, so read passed first: a good subject
// still carries "No subject line defined".
std::vector<ContentCheck> campaign_content_checks(const Campaign& campaign) {
    // A subject or sender stored before the header rule was checked is refused here rather than changed in the send.
    const std::optional<QString> subjectRefused = header_value_error(QStringLiteral("Subject"), campaign.subject());
    std::optional<QString> senderRefused =
        header_value_error(QStringLiteral("From Name"), campaign.from_name().value_or(QString()));
    // Name and address share one check, so the address is tested only once the name is accepted;
    // with both refused, the user reads of the name first.
    if (!senderRefused)
        senderRefused = header_value_error(QStringLiteral("From Email"), campaign.from_email().value_or(QString()));
    const QString inEditor = QStringLiteral(". Change it in the campaign editor (Edit Campaign).");
    QStringList deadLinks;
    for (const QString& text : dead_link_texts(campaign.body()))
        deadLinks.append(QStringLiteral("\"%1\"").arg(text));
    return {
        {QStringLiteral("Subject line set"), !campaign.subject().isEmpty() && !subjectRefused,
         subjectRefused ? *subjectRefused + inEditor
                        : QStringLiteral("No subject line defined. Set it in the campaign editor (Edit Campaign).")},
        {QStringLiteral("Sender email set"),
         !campaign.from_email().value_or(QString()).trimmed().isEmpty() && !senderRefused,
         senderRefused
             ? *senderRefused + inEditor
             : QStringLiteral("No sender email defined. Set the From address in the campaign editor (Edit Campaign).")},
        {QStringLiteral("Email content set"), !campaign.body().isEmpty() && deadLinks.isEmpty(),
         campaign.body().isEmpty()
             ? QStringLiteral("No email content. Write it in the campaign editor (Edit Campaign).")
             : QStringLiteral("These links go nowhere (their link is empty): %1. Fill in their links in the campaign "
                              "editor (Edit Campaign).")
                   .arg(deadLinks.join(QStringLiteral(", ")))},
    };
}

QStringList campaign_content_problems(const Campaign& campaign) {
    QStringList problems;
    for (const ContentCheck& check : campaign_content_checks(campaign))
        if (!check.passed)
            problems << check.failure;
    return problems;
}

QString campaign_not_ready_text(const Campaign& campaign, const QString& what) {
    const QStringList problems = campaign_content_problems(campaign);
    if (problems.isEmpty())
        return QString();
    // All three values go in with one arg() call, so a campaign named "50%2" keeps its name
    // instead of having "%2" replaced.
    return QStringLiteral("'%1' cannot be %2 as it stands: %3")
        .arg(campaign.name(), what, problems.join(QLatin1Char(' ')));
}

} // namespace vonnel
