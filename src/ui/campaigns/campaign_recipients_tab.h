#pragma once

#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QRadioButton;

namespace vonnel {

// The campaign editor's recipients tab: all consented subscribers or one segment, and a summary of who is sent to.
// The editor fills the segments and the summary.
class CampaignRecipientsTab : public QWidget {
    Q_OBJECT
public:
    // consented: the count of subscribers with consent, shown beside "All Active Subscribers".
    CampaignRecipientsTab(qint64 consented, QWidget* parent);

    QButtonGroup* group() const { return m_group; }
    QRadioButton* all_radio() const { return m_all; }
    QRadioButton* segment_radio() const { return m_segment; }
    QComboBox* segment_combo() const { return m_segmentCombo; }
    QLabel* consent_label() const { return m_consent; }
    QLabel* summary_label() const { return m_summary; }

private:
    QButtonGroup* m_group = nullptr;
    QRadioButton* m_all = nullptr;
    QRadioButton* m_segment = nullptr;
    QComboBox* m_segmentCombo = nullptr;
    QLabel* m_consent = nullptr;
    QLabel* m_summary = nullptr;
};

} // namespace vonnel
