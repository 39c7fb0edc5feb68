#pragma once

#include <cstdint>

#include "models/enums.h"
#include "services/delivery_account.h"

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace vonnel {

class Campaign;
class CampaignRepository;
struct CampaignData;
class CampaignTableModel;
class Session;

// The campaign page. delete_requested is emitted only after the page has deleted and committed.
// Duplicate, schedule, cancel schedule, reset to draft and delete are done here on the shared session; every
// write is committed or rolled back at once, and refused while the campaign is being sent.
class CampaignListView : public QWidget {
    Q_OBJECT
public:
    explicit CampaignListView(Session& session, QWidget* parent = nullptr);
    ~CampaignListView() override;

    std::optional<qint64> get_selected_campaign_id() const;

    CampaignTableModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QComboBox* status_filter() const { return m_statusFilter; }
    QLineEdit* search_edit() const { return m_searchEdit; }
    QLabel* empty_label() const { return m_emptyLabel; }
    QPushButton* edit_button() const { return m_editButton; }
    QPushButton* schedule_button() const { return m_scheduleButton; }
    QPushButton* send_button() const { return m_sendButton; }
    QPushButton* delete_button() const { return m_deleteButton; }
    QPushButton* new_button() const { return m_newButton; }
    // The count shown for "Total", "Drafts", "Scheduled", "Sending", "Sent" or "Failed".
    QString count_text(const QString& name) const;

    // The context menu for the selected row (empty when none), as the right-click shows it.
    std::unique_ptr<QMenu> build_context_menu();

    // The page's own actions on a campaign id; a campaign that no longer exists is ignored.
    void _duplicate_campaign(qint64 campaign_id);
    void _schedule_campaign(qint64 campaign_id);
    void _cancel_schedule(qint64 campaign_id);
    void _reset_to_draft(qint64 campaign_id);
    void _delete_campaign(qint64 campaign_id);

public slots:
    void refresh();

signals:
    void campaign_selected(qint64 campaign_id);
    void create_requested();
    void edit_requested(qint64 campaign_id);
    void duplicate_requested(qint64 campaign_id);
    void send_requested(qint64 campaign_id);
    // Send the campaign again to the recipients whose delivery failed, and to nobody else.
    void resend_failures_requested(qint64 campaign_id);
    void delete_requested(qint64 campaign_id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUi();
    void updateButtons();
    // What the rows of the campaigns' runs and their booked runs say, beside the stored status.
    void addRunState(std::vector<CampaignData>& rows);
    void clearSelection();
    // The selected row as the model holds it; null when none.
    const CampaignData* selectedRow() const;
    std::optional<Campaign> load(qint64 campaign_id);
    // Refuses (with a warning) a write on a campaign that is being sent.
    bool refuseWhileSending(const Campaign& campaign, const QString& action);
    // "The run booked for <time> will not go out." for the campaign's first pending schedule; empty without one.
    QString bookedRunLine(qint64 campaign_id);
    void showWriteError(const QString& what, const std::exception& e);

    Session& m_session;
    std::unique_ptr<CampaignRepository> m_repository;
    std::optional<CampaignStatus> m_currentFilter;
    QString m_searchText;
    CampaignTableModel* m_model = nullptr;

    QTableView* m_table = nullptr;
    QComboBox* m_statusFilter = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_scheduleButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_newButton = nullptr;
    QList<QPair<QString, QLabel*>> m_countLabels;
    // Every campaign's account as the last refresh read it.
    QHash<qint64, DeliveryAccount> m_accounts;
    std::optional<std::int64_t> m_accountsStamp; // the commits m_accounts was read after (tables_changed_stamp)
};

} // namespace vonnel
