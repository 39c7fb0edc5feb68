#pragma once

#include <QWidget>
#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QRadioButton;

namespace vonnel {

class Session;

// The campaign editor's recipients tab: all consented subscribers or one segment, and a summary of who is sent to.
// The editor calls load_segments() once and connects the choice to segment_toggled() and update_summary().
class CampaignRecipientsTab : public QWidget {
    Q_OBJECT
public:
    CampaignRecipientsTab(Session& session, QWidget* parent);

    void load_segments();
    // The segment chosen, or none when all active subscribers are chosen (or no segment is picked yet).
    std::optional<qint64> chosen_segment_id() const;
    void segment_toggled(bool checked);
    void update_summary();

    QButtonGroup* group() const { return m_group; }
    QRadioButton* all_radio() const { return m_all; }
    QRadioButton* segment_radio() const { return m_segment; }
    QComboBox* segment_combo() const { return m_segmentCombo; }
    QLabel* consent_label() const { return m_consent; }
    QLabel* summary_label() const { return m_summary; }

private:
    Session& m_session;
    QButtonGroup* m_group = nullptr;
    QRadioButton* m_all = nullptr;
    QRadioButton* m_segment = nullptr;
    QComboBox* m_segmentCombo = nullptr;
    QLabel* m_consent = nullptr;
    QLabel* m_summary = nullptr;
};

} // namespace vonnel
