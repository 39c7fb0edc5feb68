/*
 * Lets the user choose between all subscribers and one segment, and puts into words how many the
 * campaign would reach. The choice is held in the widgets alone: chosen_segment_id() reads it back
 * from the segment radio and the combo's item data, and update_summary() builds its sentence on
 * that. The constructor lays out the controls and connects nothing, and the combo has no entries
 * until load_segments() has run. Reads that throw are logged and end in a zero, a prompt or a
 * shorter list, so the tab stays usable.
 */
#include "ui/campaigns/campaign_recipients_tab.h"

#include "models/database.h"
#include "repositories/subscriber_repository.h"
#include "services/batch_queue.h"
#include "services/segmentation/segment_repository.h"
#include "ui/components/theme_colours.h"
#include "utils/logging.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

// Messages go out under the editor dialog's logger name, so a filter on this class's name does not
// find them.
Logger logger() {
    return get_logger("vonnel_app.ui.campaigns.campaign_editor_dialog");
}

} // namespace

CampaignRecipientsTab::CampaignRecipientsTab(Session& session, QWidget* parent) : QWidget(parent), m_session(session) {
    // Stays 0 when the query throws. The label below keeps this first count, while
    // update_summary() queries again on each call, so the two can differ after subscribers change.
    qint64 consented = 0;
    try {
        consented = SubscriberRepository(m_session).count_consented();
    } catch (const std::exception& e) {
        logger()->warn("Error counting subscribers: {}", e.what());
    }
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    auto* sendTo = new QGroupBox(QStringLiteral("Send To"), this);
    auto* sendLayout = new QVBoxLayout(sendTo);
    m_group = new QButtonGroup(this);
    m_all = new QRadioButton(QStringLiteral("All Active Subscribers"), sendTo);
    m_all->setChecked(true);
    // The ids tell the choices apart for users of group(): 0 is everyone, 1 is a segment.
    m_group->addButton(m_all, 0);
    sendLayout->addWidget(m_all);
    m_consent = new QLabel(QStringLiteral("  (%1 subscribers with consent)").arg(consented), sendTo);
    set_themed_style_sheet(m_consent, QStringLiteral("color: #7f8c8d; margin-left: 24px;"));
    sendLayout->addWidget(m_consent);
    sendLayout->addSpacing(8);
    m_segment = new QRadioButton(QStringLiteral("Specific Segment"), sendTo);
    m_group->addButton(m_segment, 1);
    sendLayout->addWidget(m_segment);
    auto* comboRow = new QHBoxLayout();
    comboRow->setContentsMargins(24, 0, 0, 0);
    m_segmentCombo = new QComboBox(sendTo);
    m_segmentCombo->setMinimumWidth(250);
    // Segment names can be long; the list elides them instead of widening the editor past the screen.
    m_segmentCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_segmentCombo->setMinimumContentsLength(30);
    // Matches the initial choice of all subscribers; from then on segment_toggled() keeps the two
    // in step.
    m_segmentCombo->setEnabled(false);
    comboRow->addWidget(m_segmentCombo);
    comboRow->addStretch();
    sendLayout->addLayout(comboRow);
    column->addWidget(sendTo);
    auto* summary = new QGroupBox(QStringLiteral("Summary"), this);
    auto* summaryLayout = new QVBoxLayout(summary);
    m_summary = new QLabel(QStringLiteral("Will send to all active subscribers"), summary);
    // A segment name is free text: without this, QLabel could take a name such as "<b>VIP</b>" for
    // markup.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    set_themed_style_sheet(m_summary, QStringLiteral("font-size: 1em;"));
    summaryLayout->addWidget(m_summary);
    column->addWidget(summary);
    column->addStretch();
}

// Clearing first keeps a second call from listing segments twice, but it also drops the current
// pick and leaves the placeholder selected.
void CampaignRecipientsTab::load_segments() {
    m_segmentCombo->clear();
    // Carries no item data, which is how chosen_segment_id() recognises that no segment is picked.
    m_segmentCombo->addItem(QStringLiteral("Select a segment..."));
    try {
        for (const Segment& segment : SegmentRepository(m_session).list_all())
            m_segmentCombo->addItem(segment.name(), QVariant::fromValue(*segment.id));
    } catch (const std::exception& e) {
        logger()->warn("Error loading segments: {}", e.what());
    }
}

void CampaignRecipientsTab::segment_toggled(bool checked) {
    m_segmentCombo->setEnabled(checked);
    update_summary();
}

// The radio is asked first because a disabled combo keeps its current item: pick segment 7, go
// back to all subscribers, and the answer must be none.
std::optional<qint64> CampaignRecipientsTab::chosen_segment_id() const {
    if (!m_segment->isChecked())
        return std::nullopt;
    const QVariant data = m_segmentCombo->currentData();
    return data.isValid() ? std::optional<qint64>(data.toLongLong()) : std::nullopt;
}

void CampaignRecipientsTab::update_summary() {
    if (!m_segment->isChecked()) {
        qint64 count = 0;
        try {
            count = SubscriberRepository(m_session).count_consented();
        } catch (const std::exception& e) {
            logger()->warn("Error counting subscribers: {}", e.what());
        }
        m_summary->setText(QStringLiteral("Will send to all %1 active subscribers").arg(count));
        return;
    }
    const std::optional<qint64> segmentId = chosen_segment_id();
    std::optional<Segment> segment;
    try {
        if (segmentId)
            segment = SegmentRepository(m_session).get(*segmentId);
    } catch (const std::exception& e) {
        logger()->warn("Error loading segment: {}", e.what());
    }
    // One prompt covers three cases: nothing picked, no segment returned for the id, or a read
    // that threw.
    if (!segment) {
        m_summary->setText(QStringLiteral("Select a segment"));
        return;
    }
    qint64 count = 0;
    try {
        // The same rule the send dialog picks recipients by: members with valid consent.
        count = qint64(BatchQueue::eligible_subscriber_ids(m_session, segmentId, false).size());
    } catch (const std::exception& e) {
        logger()->warn("Error counting segment members: {}", e.what());
        count = 0;
    }
    // The name goes in last, so a "%1" inside it is not mistaken for the place of the count.
    m_summary->setText(QStringLiteral("Will send to %1 subscribers in '%2'").arg(count).arg(segment->name()));
}

} // namespace vonnel
