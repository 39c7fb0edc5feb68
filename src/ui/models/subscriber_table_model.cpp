/*
 * Serves one page of subscribers to a Qt view and sorts within that page. set_subscribers stores
 * the loader's rows in m_delivered; sortRows copies them to m_rows and orders the copy, and the
 * cells and row getters read from m_rows. The sort column and order are kept between pages, so a
 * new page is sorted before the view sees it. Page number, page size and total count feed the page
 * count and row numbers; loading the rows is the caller's job.
 */
#include "ui/models/subscriber_table_model.h"

#include "models/subscriber.h"
#include "services/scheduler/timezone_utils.h"
#include "ui/components/plain_tool_tip.h"
#include "utils/logging.h"

#include <algorithm>
#include <limits>

namespace vonnel {

namespace {
// Cell text, tooltip and sorting all ask this one function, so they agree on a row whose consent
// has no date.
bool hasValidConsent(const SubscriberData& s) {
    return Subscriber::has_valid_consent(s.consent_given, s.consent_date);
}

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.models.subscriber_table_model");
    return l;
}

// Shown in the Name and Opt-in Date cells when there is no value.
const QString DASH = QString::fromUtf8("\u2014");

// Code-point order, not locale collation.
int compareText(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseSensitive);
}
} // namespace

const QStringList SubscriberTableModel::COLUMN_HEADERS = {QStringLiteral("Email"), QStringLiteral("Name"),
                                                          QStringLiteral("Consent"), QStringLiteral("Opt-in Date")};

SubscriberTableModel::SubscriberTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void SubscriberTableModel::set_page_size(int size) {
    // Clamped to 10 to 200: 5 becomes 10 and 500 becomes 200. The rows held stay as they are until
    // set_subscribers is called again.
    m_pageSize = std::clamp(size, 10, 200);
    logger()->debug("Page size set to {}", m_pageSize);
}

int SubscriberTableModel::total_pages() const {
    // An empty table still counts as one page.
    if (m_totalCount <= 0)
        return 1;
    // Rounds up: at 50 a page, 101 subscribers give 150 / 50 = 3 pages and 100 give 149 / 50 = 2.
    return int((m_totalCount + m_pageSize - 1) / m_pageSize);
}

int SubscriberTableModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, so a valid parent must report no rows; the same holds for columns.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SubscriberTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant SubscriberTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size()))
        return {};
    const SubscriberData& s = m_rows[size_t(index.row())];
    const bool hasName = s.name && !s.name->isEmpty();
    // Answered before the column is looked at, so the id can be read from whichever cell of the
    // row is at hand.
    if (role == Qt::UserRole)
        return s.id;
    switch (SubscriberColumn(index.column())) {
    case SubscriberColumn::EMAIL:
        if (role == Qt::DisplayRole)
            return s.email;
        if (role == Qt::ToolTipRole)
            return plain_tool_tip(s.email);
        break;
    case SubscriberColumn::NAME:
        if (role == Qt::DisplayRole)
            return hasName ? *s.name : DASH;
        if (role == Qt::ToolTipRole)
            return hasName ? plain_tool_tip(*s.name) : QStringLiteral("No name");
        break;
    case SubscriberColumn::CONSENT:
        // Consent counts only with its date, as in the filters, the counts and the send.
        if (role == Qt::DisplayRole)
            return hasValidConsent(s) ? QString::fromUtf8("\u2713") : QString::fromUtf8("\u2717");
        if (role == Qt::ToolTipRole)
            return hasValidConsent(s) ? QStringLiteral("Consent given")
                   : s.consent_given  ? QStringLiteral("No consent: consent was recorded without a date")
                                      : QStringLiteral("No consent");
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        return {};
    case SubscriberColumn::CONSENT_DATE:
        if (role == Qt::DisplayRole)
            // The day the person opted in where the program shows its times, not the UTC day.
            return s.consent_date ? format_zoned_date(*s.consent_date) : DASH;
        if (role == Qt::ToolTipRole)
            // The day's zone, named, with the time of day.
            return s.consent_date ? format_zoned_time(*s.consent_date) : QStringLiteral("No consent date");
        break;
    }
    // Reached by the columns that break out of the switch; the consent column has already returned
    // its own centred alignment.
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant SubscriberTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < COLUMN_COUNT ? QVariant(COLUMN_HEADERS[section]) : QVariant();
    // Row numbers run on across pages. Pages count from 0, so the first row of page 2 at 50 a page
    // is 2 * 50 + 0 + 1 = 101. The product is taken in 64 bits so that it cannot overflow an int.
    return QString::number(qint64(m_page) * m_pageSize + section + 1);
}

void SubscriberTableModel::sort(int column, Qt::SortOrder order) {
    // Qt's "no sort column" value of -1 also ends here and leaves the present order in place.
    if (column < 0 || column >= COLUMN_COUNT) {
        logger()->warn("Invalid sort column: {}", column);
        return;
    }
    m_sortColumn = SubscriberColumn(column);
    m_sortOrder = order;
    logger()->debug("Sorting by column {}, order {}", column, order == Qt::AscendingOrder ? "ascending" : "descending");

    // Views may save their selection as persistent indexes in answer to this signal, so the list
    // below must be read after it and the ids noted before the rows move.
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<qint64> idsBefore;
    idsBefore.reserve(size_t(before.size()));
    for (const QModelIndex& i : before)
        idsBefore.push_back(m_rows[size_t(i.row())].id);

    sortRows();

    // Persistent indexes follow their subscriber (ids are unique within a page).
    QHash<qint64, int> rowOf;
    for (int r = 0; r < int(m_rows.size()); ++r)
        rowOf.insert(m_rows[size_t(r)].id, r);
    QModelIndexList after;
    after.reserve(before.size());
    // Each index keeps its column and takes its subscriber's new row: if id 7 moves from row 0 to
    // row 3, an index at (0, 1) becomes (3, 1).
    for (int k = 0; k < before.size(); ++k)
        after << index(rowOf.value(idsBefore[size_t(k)]), before[k].column());
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void SubscriberTableModel::sortRows() {
    const bool asc = m_sortOrder == Qt::AscendingOrder;
    const SubscriberColumn col = m_sortColumn;
    // A missing opt-in date sorts last in both directions.
    const qint64 missingDate = asc ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    auto cmp = [&](const SubscriberData& a, const SubscriberData& b) -> int {
        switch (col) {
        case SubscriberColumn::EMAIL:
            // Case is folded first, so addresses that differ only in case tie and keep the
            // loader's order.
            return compareText(a.email.toLower(), b.email.toLower());
        case SubscriberColumn::NAME:
            // A missing name compares as empty text, so it comes first ascending and last
            // descending.
            return compareText(a.name.value_or(QString()).toLower(), b.name.value_or(QString()).toLower());
        case SubscriberColumn::CONSENT:
            // No valid consent counts as 0 and valid consent as 1, so ascending order puts the
            // rows without consent first.
            return int(hasValidConsent(a)) - int(hasValidConsent(b));
        case SubscriberColumn::CONSENT_DATE: {
            const qint64 ka = a.consent_date ? a.consent_date->microsSinceEpoch() : missingDate;
            const qint64 kb = b.consent_date ? b.consent_date->microsSinceEpoch() : missingDate;
            return ka < kb ? -1 : (ka > kb ? 1 : 0);
        }
        }
        return 0;
    };
    // Stable in both directions and always from the delivered order: equal keys keep the loader's order.
    m_rows = m_delivered;
    // Descending order flips the test rather than reversing a sorted list, which would also
    // reverse the ties: with c == 0 both tests are false and the rows stay put.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const SubscriberData& a, const SubscriberData& b) {
        const int c = cmp(a, b);
        return asc ? c < 0 : c > 0;
    });
}

void SubscriberTableModel::set_subscribers(const std::vector<SubscriberData>& subscribers, qint64 total_count,
                                           int page) {
    logger()->debug("Setting {} subscribers (total={}, page={})", subscribers.size(), total_count, page);
    beginResetModel();
    m_delivered = subscribers;
    m_totalCount = total_count;
    m_page = page;
    // Sorted inside the reset, so views that read the rows afterwards see them in their final
    // order.
    sortRows();
    endResetModel();
    emit data_changed();
}

std::optional<SubscriberData> SubscriberTableModel::get_subscriber_at_row(int row) const {
    if (row < 0 || row >= int(m_rows.size()))
        return std::nullopt;
    return m_rows[size_t(row)];
}

std::optional<qint64> SubscriberTableModel::get_subscriber_id_at_row(int row) const {
    if (auto s = get_subscriber_at_row(row))
        return s->id;
    return std::nullopt;
}

// The sort column, sort order and page size survive a clear, and data_changed is not emitted.
void SubscriberTableModel::clear() {
    beginResetModel();
    m_delivered.clear();
    m_rows.clear();
    m_totalCount = 0;
    m_page = 0;
    endResetModel();
}

} // namespace vonnel
