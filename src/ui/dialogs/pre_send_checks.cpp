/*
 * Builds the list of checks shown before a campaign can be sent, each with its verdict and
 * ready-made text. The content checks come first, followed by recipients, email service and
 * today's remaining sends. The caller passes in whether recipients and a sender exist; the
 * provider settings are read here only to explain a missing sender. Nothing is cached, so a new
 * call is needed after the campaign, the settings or the day's count change.
 */
#include "ui/dialogs/pre_send_checks.h"

#include "services/campaign_content_check.h"
#include "services/email_provider.h"
#include "services/rate_limiter.h"
#include "services/scheduler/timezone_utils.h"
#include "services/settings_manager.h"
#include "utils/logging.h"
#include "utils/spoken_list.h"

#include <QDateTime>
#include <QStringList>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.dialogs.send_campaign_dialog");
}

// What the configured provider lacks and where it is set.
QString serviceFailureText() {
    const QString name = chosen_provider_name();
    const QString where = QStringLiteral("in Settings, on the Email Provider tab (%1 Configuration).").arg(name);
    QStringList missing;
    try {
        missing = get_email_provider()->missing_settings();
    } catch (const std::exception& e) {
        // A failed read leaves the list empty, so the user gets the general "could not be used"
        // text below instead of an exception.
        logger()->error("Failed to read the provider settings: {}", e.what());
    }
    if (missing.isEmpty())
        return QStringLiteral("%1 not configured: its saved settings could not be used. Check them %2")
            .arg(name, where);
    // Tested before the general text, which would name SendGrid even though nothing was chosen.
    if (missing == QStringList{QStringLiteral("email provider")})
        return QStringLiteral("No email provider chosen. Choose SendGrid or SMTP in Settings, on the Email Provider "
                              "tab.");
    return QStringLiteral("%1 not configured: the %2 %3 missing. Set %4 %5")
        .arg(name, spoken_list(missing), missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
             missing.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"), where);
}

// Why Send Now would send nothing today, and when it can again.
QString noSendsLeftText(RateLimiter& limiter) {
    // The next UTC midnight on the user's clock: at UTC+2 it reads 02:00.
    const QDateTime reset = limiter._get_utc_date().addDays(1).toQDateTime().toLocalTime();
    return QStringLiteral("No sends remain today: all %1 of the daily limit are used. The limit resets at midnight "
                          "UTC (%2 your time); send then. %3")
        .arg(limiter.daily_limit())
        .arg(reset.toString(QStringLiteral("HH:mm")), QString::fromLatin1(EmailProvider::DAILY_LIMIT_FIXED_NOTE));
}

// When the day's count starts again, on the user's clock: the limit's day is the UTC day.
QString sendsLeftNote(RateLimiter& limiter) {
    return QStringLiteral("%1 of %2 left; the count starts again at %3.")
        .arg(limiter.get_remaining())
        .arg(limiter.daily_limit())
        .arg(format_zoned_time(limiter._get_utc_date().addDays(1)));
}

} // namespace

QString chosen_provider_name() {
    // Anything other than "smtp", an unset choice included, counts as SendGrid.
    return get_settings_manager()->get_email_provider() == QLatin1String("smtp") ? QStringLiteral("SMTP")
                                                                                 : QStringLiteral("SendGrid");
}

std::vector<PreSendCheck> pre_send_checks(const Campaign& campaign, bool has_recipients, bool has_sender,
                                          RateLimiter* rate_limiter) {
    std::vector<PreSendCheck> checks;
    for (const ContentCheck& c : campaign_content_checks(campaign))
        checks.push_back({c.label, c.passed, c.failure, QString()});
    // These texts are built whether or not their check passes, so the "no sends remain" text
    // exists even while sends are left; readers must look at the verdict first. Only the service
    // text waits for a failure, as it queries the provider. A null limiter passes the last check
    // with both texts empty; with one, 0 remaining fails and 1 passes.
    const std::vector<PreSendCheck> rest{
        {QStringLiteral("Recipients available"), has_recipients,
         QStringLiteral("No subscribers to send to. Add subscribers with consent on the Subscribers page, or choose "
                        "another segment in the campaign editor.")},
        {QStringLiteral("Email service configured"), has_sender, has_sender ? QString() : serviceFailureText()},
        {QStringLiteral("Sends left today"), !rate_limiter || rate_limiter->get_remaining() > 0,
         rate_limiter ? noSendsLeftText(*rate_limiter) : QString(),
         rate_limiter ? sendsLeftNote(*rate_limiter) : QString()},
    };
    checks.insert(checks.end(), rest.begin(), rest.end());
    return checks;
}

} // namespace vonnel
