/*
 * Shows a list of campaigns as a flat, sortable table. set_campaigns() keeps the rows in the order
 * given, applySort() derives a second list in display order, and row numbers refer to that second
 * list. The view's requests arrive in data(), which checks the index, finds the row through
 * get_campaign() and hands text and tooltips to displayText() and toolTip(). These weigh the
 * stored status against the delivery account and the next booked run. New rows and a new sort both
 * reset the model, so indexes and row pointers obtained earlier must not be used afterwards.
 */
#include "ui/campaigns/campaign_table_model.h"

#include "models/enums.h"
#include "services/scheduler/timezone_utils.h"
#include "ui/components/plain_tool_tip.h"
#include "ui/components/theme_colours.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <limits>

namespace vonnel {

namespace {

// An em dash, so that a time cell with nothing to tell does not look like one that failed to load.
const QString NO_TIME = QString(QChar(0x2014));

// Empty when the text names no known status; each caller has its own fallback for that.
std::optional<CampaignStatus> statusOf(const QString& text) {
    return enumFromString<CampaignStatus>(text);
}

} // namespace

CampaignTableModel::CampaignTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// The sort chosen earlier is applied again before the reset ends, so a view does not see the rows
// in supplied order first.
void CampaignTableModel::set_campaigns(std::vector<CampaignData> campaigns) {
    beginResetModel();
    m_supplied = std::move(campaigns);
    applySort();
    endResetModel();
}

// The pointer leads into the display list and lasts only until the next set_campaigns() or sort().
// Null for a row out of range, including the -1 of an invalid index.
const CampaignData* CampaignTableModel::get_campaign(int row) const {
    if (row < 0 || row >= int(m_campaigns.size()))
        return nullptr;
    return &m_campaigns[size_t(row)];
}

std::optional<qint64> CampaignTableModel::get_campaign_id(int row) const {
    if (const CampaignData* c = get_campaign(row))
        return c->id;
    return std::nullopt;
}

// Zero under a valid parent, as Qt expects of a table: cells have no children.
int CampaignTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_campaigns.size());
}

int CampaignTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(campaign_column_headers().size());
}

// No time gives an empty string, not the dash; displayText() tests for a missing time itself where
// it wants the dash.
QString CampaignTableModel::format_time(const OptDateTime& utc, const QString& zone) {
    if (!utc)
        return QString();
    return format_zoned_time(*utc, zone);
}

// Text that is no known status is shown as stored, so the row still tells what it holds.
QString CampaignTableModel::status_label(const QString& status) {
    const std::optional<CampaignStatus> s = statusOf(status);
    if (!s)
        return status;
    switch (*s) {
    case CampaignStatus::DRAFT:
        return QStringLiteral("Draft");
    case CampaignStatus::SCHEDULED:
        return QStringLiteral("Scheduled");
    case CampaignStatus::SENDING:
        return QStringLiteral("Sending...");
    case CampaignStatus::SENT:
        return QStringLiteral("Sent");
    case CampaignStatus::FAILED:
        return QStringLiteral("Failed");
    }
    return status;
}

// These are base hues; data() adapts them to the theme before they are drawn.
QString CampaignTableModel::status_color(const QString& status) {
    const std::optional<CampaignStatus> s = statusOf(status);
    if (!s)
        return QStringLiteral("#000000");
    switch (*s) {
    case CampaignStatus::DRAFT:
        return QStringLiteral("#95a5a6");
    case CampaignStatus::SCHEDULED:
        return QStringLiteral("#3498db");
    case CampaignStatus::SENDING:
        return QStringLiteral("#f39c12");
    case CampaignStatus::SENT:
        return QStringLiteral("#27ae60");
    case CampaignStatus::FAILED:
        return QStringLiteral("#e74c3c");
    }
    return QStringLiteral("#000000");
}

// The column is cast to the enum unchecked, so callers must pass one within range, as data() does.
QString CampaignTableModel::displayText(const CampaignData& c, int column) const {
    switch (CampaignColumn(column)) {
    case CampaignColumn::NAME:
        return c.name;
    case CampaignColumn::SUBJECT:
        // A subject of 50 characters is shown whole; one of 51 becomes its first 47 and three
        // dots, 50 again. The tooltip has the full text.
        return c.subject.size() > 50 ? c.subject.left(47) + QStringLiteral("...") : c.subject;
    case CampaignColumn::STATUS:
        return c.account.status_text(c.status, status_label(c.status));
    case CampaignColumn::CREATED:
        // Not a planned or sent time: the computer's wall clock, as before.
        return c.created_at.toQDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // A booked next run comes first, then the stored time while the status is "scheduled", else
    // the dash. A recurrence of "weekly" adds " (weekly)" after the time; an empty one or "once"
    // adds nothing.
    case CampaignColumn::SCHEDULED:
        // A recurring campaign is "sent" or "failed" between its runs; its next one is what is planned.
        if (c.next_run) {
            // The row of a recurring campaign reads "Sent" between its runs: the cell says that it repeats.
            if (!c.next_run_recurrence.isEmpty() && c.next_run_recurrence != QLatin1String("once"))
                return QStringLiteral("%1 (%2)").arg(format_time(c.next_run, c.next_run_zone), c.next_run_recurrence);
            return format_time(c.next_run, c.next_run_zone);
        }
        // A booking that was cancelled (by Send Now, say) plans nothing: only a scheduled campaign's time shows.
        return c.scheduled_for && c.status == QLatin1String("scheduled") ? format_time(c.scheduled_for, c.zone)
                                                                         : NO_TIME;
    // A failed run that did send to someone keeps its time; only a count of zero hides it.
    case CampaignColumn::SENT:
        // A failed run that sent nothing has a stored time, but nothing was sent at it.
        if (c.status == QLatin1String("failed") && c.account.sent == 0)
            return NO_TIME;
        // The stored Sent At is the first send of the current run, as every page tells it.
        return c.sent_at ? format_time(c.sent_at, c.zone) : NO_TIME;
    }
    return QString();
}

QString CampaignTableModel::toolTip(const CampaignData& c, int column) const {
    if (column == int(CampaignColumn::SUBJECT))
        return plain_tool_tip(c.subject);
    if (column == int(CampaignColumn::SCHEDULED) && c.next_run) {
        QString tip = QStringLiteral("Next run booked for %1").arg(format_time(c.next_run, c.next_run_zone));
        if (!c.next_run_recurrence.isEmpty() && c.next_run_recurrence != QLatin1String("once"))
            tip += QStringLiteral(" (repeats %1)").arg(c.next_run_recurrence);
        return tip;
    }
    // A Scheduled cell without a next run also ends here and gets no tooltip.
    if (column != int(CampaignColumn::STATUS))
        return QString();
    // Runs with something left over or failed are told in numbers and return inside this block;
    // the plain sentences by status below are for the others. With 90 of 100 sent, 10 failed, 4 of
    // those bounced and a resend on offer, the tip reads "90 of 100 sent, 10 failed, 4 of them
    // bounced. Send to Failed Recipients sends to the failed ones alone."
    if (c.resumable() || c.sent_with_failures()) {
        QStringList parts{QStringLiteral("%1 of %2 sent").arg(c.account.sent).arg(c.account.run_rows())};
        if (c.account.queued > 0)
            parts << QStringLiteral("%1 still queued").arg(c.account.queued);
        if (c.account.failed > 0)
            parts << QStringLiteral("%1 failed").arg(c.account.failed);
        // "of them" points back to the failed count, so this part and the next must stay after it.
        if (c.account.bounced > 0)
            parts << QStringLiteral("%1 of them bounced").arg(c.account.bounced);
        if (c.account.permanent > 0)
            parts << QStringLiteral("%1 of them refused for good").arg(c.account.permanent); // among the failed
        // Asked before the resend offer: while a run can be resumed, Retry Send is the only action
        // named.
        if (c.resumable())
            return parts.join(QStringLiteral(", ")) + QStringLiteral(". Retry Send sends the rest.");
        // A bounce is not sent again, nor anyone who can no longer be reached: only they are offered.
        if (c.account.can_send_failures(c.status))
            return parts.join(QStringLiteral(", ")) +
                   QStringLiteral(". Send to Failed Recipients sends to the failed ones alone.");
        // Bounces count among the failed, so a higher failed count means that some did not bounce.
        // With 5 failed and 3 bounced, the other 2 are explained here; with 3 and 3 the tip ends
        // after the numbers.
        if (c.account.failed > c.account.bounced)
            return parts.join(QStringLiteral(", ")) +
                   QStringLiteral(". None of the failed recipients can be reached now (no valid consent).");
        return parts.join(QStringLiteral(", ")) + QStringLiteral(".");
    }
    const std::optional<CampaignStatus> s = statusOf(c.status);
    if (!s)
        return QString();
    switch (*s) {
    case CampaignStatus::DRAFT:
        return QStringLiteral("This campaign is a draft and has not been sent");
    case CampaignStatus::SCHEDULED:
        return QStringLiteral("Scheduled to send on %1").arg(format_time(c.scheduled_for, c.zone));
    case CampaignStatus::SENDING:
        return QStringLiteral("This campaign is currently being sent");
    case CampaignStatus::SENT:
        return QStringLiteral("Sent on %1").arg(format_time(c.sent_at, c.zone));
    case CampaignStatus::FAILED:
        return QStringLiteral("This campaign failed to send");
    }
    return QString();
}

QVariant CampaignTableModel::data(const QModelIndex& index, int role) const {
    // Also protects the casts to CampaignColumn further on.
    if (!index.isValid() || index.column() < 0 || index.column() >= columnCount())
        return QVariant();
    const CampaignData* c = get_campaign(index.row());
    if (!c)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return displayText(*c, index.column());
    case Qt::ForegroundRole:
        // A run partly sent or with failures takes the "sending" hue whatever its stored status,
        // so a "sent" campaign with failures shows orange, not green.
        if (index.column() == int(CampaignColumn::STATUS)) {
            // The status's own hue, as dark or light as the theme's rows need for it to read on both of them.
            const QColor hue(
                status_color(c->partly_sent() || c->sent_with_failures() ? QStringLiteral("sending") : c->status));
            // No palette without a GUI application, and nothing drawn either.
            if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                return QBrush(hue);
            // Read on each call rather than kept, so the colour follows a palette change at the
            // next repaint.
            const QPalette rows = QGuiApplication::palette();
            return QBrush(readable_text_colour(hue, {rows.color(QPalette::Base), rows.color(QPalette::AlternateBase)}));
        }
        return QVariant();
    case Qt::ToolTipRole:
        return toolTip(*c, index.column());
    case Qt::UserRole:
        // The id is given for every column, so any cell of a row leads to its campaign.
        return c->id;
    default:
        return QVariant();
    }
}

QVariant CampaignTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return campaign_column_headers().value(section);
}

// The choice is stored for later set_campaigns() calls. Because this is a full reset, a view loses
// its selection; to restore it, go by campaign id, not by row. A column without a case in
// applySort(), such as Qt's -1 for no sorting, leaves the supplied order.
void CampaignTableModel::sort(int column, Qt::SortOrder order) {
    m_sortColumn = column;
    m_sortOrder = order;
    beginResetModel();
    applySort();
    endResetModel();
}

void CampaignTableModel::applySort() {
    // Always from the order the page supplied, so rows with equal keys keep it whatever was sorted before.
    m_campaigns = m_supplied;
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // Turns a key function into a comparison. Descending swaps the operands instead of negating
    // the result: a negated "less" would be true for equal keys, which std::stable_sort does not
    // allow. This way equal rows keep their supplied order in both directions.
    const auto byKey = [descending](const auto& key) {
        return [descending, key](const CampaignData& a, const CampaignData& b) {
            return descending ? key(b) < key(a) : key(a) < key(b);
        };
    };
    // An absent time sorts as the earliest one.
    const auto timeKey = [](const OptDateTime& t) {
        // Rows without a time therefore come first in ascending order and last in descending
        // order.
        return t ? t->microsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    switch (CampaignColumn(m_sortColumn)) {
    // Lower-cased keys make "beta" and "Beta" equal, so such rows stay in supplied order.
    case CampaignColumn::NAME:
        std::stable_sort(m_campaigns.begin(), m_campaigns.end(),
                         byKey([](const CampaignData& c) { return c.name.toLower(); }));
        break;
    case CampaignColumn::SUBJECT:
        std::stable_sort(m_campaigns.begin(), m_campaigns.end(),
                         byKey([](const CampaignData& c) { return c.subject.toLower(); }));
        break;
    // Sorts by the stored text, not the label shown: "failed" comes before "scheduled", and that
    // before "sending".
    case CampaignColumn::STATUS:
        std::stable_sort(m_campaigns.begin(), m_campaigns.end(), byKey([](const CampaignData& c) { return c.status; }));
        break;
    case CampaignColumn::CREATED:
        std::stable_sort(m_campaigns.begin(), m_campaigns.end(),
                         byKey([](const CampaignData& c) { return c.created_at.microsSinceEpoch(); }));
        break;
    // A booked next run outranks the stored time, the same preference the cell has.
    case CampaignColumn::SCHEDULED:
        std::stable_sort(m_campaigns.begin(), m_campaigns.end(), byKey([timeKey](const CampaignData& c) {
                             return timeKey(c.next_run ? c.next_run : c.scheduled_for);
                         }));
        break;
    case CampaignColumn::SENT:
        std::stable_sort(m_campaigns.begin(), m_campaigns.end(),
                         byKey([timeKey](const CampaignData& c) { return timeKey(c.sent_at); }));
        break;
    }
}

} // namespace vonnel
