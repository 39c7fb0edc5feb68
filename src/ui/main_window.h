#pragma once

#include "ui/dialogs/delete_request.h"
#include "ui/dialogs/edit_subscriber_data.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/dialogs/subscriber_form_data.h"
#include "ui/navigation_sidebar.h"
#include "ui/subscriber_list_view.h"

#include <QList>
#include <QMainWindow>
#include <functional>
#include <future>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QSplitter;
class QStackedWidget;

namespace vonnel {

class AnalyticsDashboard;
class CampaignEditorDialog;
class CampaignListView;
class CampaignRepository;
class HelpDialog;
class RunReportNotice;
class Segment;
class SegmentListView;
class SegmentRepository;
class Session;
class SettingsManager;
class SettingsView;
class SubscriberActions;
class StartupWriters;
class SubscriberRepository;
class ThemeManager;
enum class ThemeMode;

// The application's one top-level window: it owns the session of the whole run and the repositories on it,
// hosts the five pages, and carries out the pages' requests.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int VIEW_SUBSCRIBERS = 0;
    static constexpr int VIEW_CAMPAIGNS = 1;
    static constexpr int VIEW_SEGMENTS = 2;
    static constexpr int VIEW_ANALYTICS = 3;
    static constexpr int VIEW_SETTINGS = 4;

    // first_total: a count of the subscribers already under way (count_subscribers()), taken as the first page's
    // total; without one the window starts its own. session: one of this thread's to go on with (the one that
    // made the schema ready at start); without one the window opens its own.
    // writers: whether what writes of itself at start (the interrupted-send recovery, the scheduler, the overdue
    // check) starts with the window, or only once start_writers() is called (the program calls it when the whole
    // file has been read without damage).
    enum class Writers { AT_ONCE, WHEN_TOLD };
    explicit MainWindow(QWidget* parent = nullptr, std::future<qint64> first_total = {},
                        std::unique_ptr<Session> session = {}, Writers writers = Writers::AT_ONCE);
    ~MainWindow() override;

    // Counts the subscribers on a worker with a session of its own; -1 when the count fails.
    static std::future<qint64> count_subscribers();

    HelpDialog* help_dialog() const { return m_helpDialog; }
    void set_help_dialog(HelpDialog* dialog) { m_helpDialog = dialog; }

    void _switch_view(int index);
    void _update_status_bar();
    void _show_getting_started_wizard();

    // The subscriber page's loader: one page of rows and the total of matches.
    SubscriberListView::Page load_subscriber_page(int page, int page_size, const QString& search_text);

    Session& session() const { return *m_session; }
    SubscriberListView* subscriber_view() const { return m_subscriberView; }
    // Asking for a page builds it if it has not been shown yet.
    CampaignListView* campaign_view() const;
    SegmentListView* segment_view() const;
    AnalyticsDashboard* analytics_view() const;
    SettingsView* settings_view() const;
    // Whether the page at this index has been built (pages are built when first shown).
    bool page_built(int index) const;
    QStackedWidget* content_stack() const { return m_contentStack; }
    QListWidget* navigation_list() const { return m_navList; }
    QWidget* navigation_widget() const { return m_navWidget; }
    QSplitter* splitter() const { return m_splitter; }
    // The status bar's count label, with the counts in (they are first made once the window is painted).
    QLabel* count_label() const;
    // The notice of runs nobody watched, in the status bar.
    RunReportNotice* run_report_notice() const { return m_runReport; }

    // Handlers of the menu commands and the pages' requests.
    void _on_add_subscriber();
    bool _save_new_subscriber(const SubscriberFormData& data, QString* error = nullptr);
    void _on_edit_subscriber(qint64 subscriber_id);
    bool _save_updated_subscriber(const EditSubscriberData& data, QString* error = nullptr);
    void _on_delete_subscribers(const QList<qint64>& subscriber_ids);
    int _delete_subscribers(const DeleteRequest& request);
    void _on_import_subscribers();
    void _on_import_completed(int count);
    void _on_export_subscribers();
    void _on_export_completed(int count);
    void _on_new_campaign();
    void _on_edit_campaign(qint64 campaign_id);
    void _on_send_campaign(qint64 campaign_id);
    void openSendDialog(qint64 campaign_id, SendCampaignDialog::Scope scope);
    // summary: the send dialog's own line for how the send ended, so that the status bar says what its page says.
    void _on_send_completed(qint64 campaign_id, bool success, const QString& summary);
    void _on_delete_campaign(qint64 campaign_id);
    void _on_new_segment();
    void _on_edit_segment(qint64 segment_id);
    void _on_segment_saved(const Segment& segment);
    void _on_delete_segment(qint64 segment_id);
    void _on_process_unsubscribes();
    void _on_manage_tags();
    void _on_user_guide(const QString& anchor = QString());
    QString _detect_help_context() const;
    void _on_faq();
    void _on_troubleshooting();
    void _on_whats_new();
    void _on_about();

    // Recovers interrupted sends, starts the scheduler and, set-up done, tells of both; once per window, never
    // after it closed.
    void start_writers();
    bool writers_started() const { return m_writersStarted; }
    // A first run: set-up was never completed and the database holds neither subscribers nor campaigns (settings
    // lost or unreadable never make the wizard open over the user's data).
    bool is_first_run() const { return m_firstRun; }

    // True while the overdue campaigns chosen "Send Now" are being sent on their worker.
    bool overdue_sends_running() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Runs the editor modally and refreshes the list after it; *sent tells whether a send from it ended.
    bool runCampaignEditor(CampaignEditorDialog& editor, bool* sent);
    void _setup_ui();
    void _apply_nav_style();
    void _on_theme_changed(ThemeMode mode);
    void _on_wizard_completed(const QString& import_file);
    void _setup_views();
    // Puts a stand-in at the next index of the content stack; build() makes the page when it is first needed.
    void _add_lazy_page(std::function<QWidget*()> build);
    QWidget* _page(int index) const;
    void _setup_menu_bar();
    void _setup_status_bar();
    void _connect_signals();
    void _load_subscriber_data();
    void _on_nav_changed(int row);
    void activateAndRaise();

    std::unique_ptr<Session> m_session;
    // The first page's total, counted on a worker while the window is built; -1 when that count failed.
    std::future<qint64> m_firstTotal;
    std::unique_ptr<SubscriberRepository> m_subscriberRepository;
    std::unique_ptr<CampaignRepository> m_campaignRepository;
    std::unique_ptr<SegmentRepository> m_segmentRepository;
    ThemeManager* m_themeManager = nullptr;
    SettingsManager* m_settingsManager = nullptr;

    QSplitter* m_splitter = nullptr;
    NavigationSidebar* m_navWidget = nullptr;
    QListWidget* m_navList = nullptr;
    QStackedWidget* m_contentStack = nullptr;
    SubscriberListView* m_subscriberView = nullptr;
    CampaignListView* m_campaignView = nullptr;
    SegmentListView* m_segmentView = nullptr;
    AnalyticsDashboard* m_analyticsView = nullptr;
    SettingsView* m_settingsView = nullptr;
    mutable std::vector<std::function<QWidget*()>> m_pageBuilders; // by index; empty once built
    QLabel* m_countLabel = nullptr;
    RunReportNotice* m_runReport = nullptr;
    bool m_countsPending = false;
    bool m_searchReadAhead = false;
    HelpDialog* m_helpDialog = nullptr;
    bool m_closed = false;
    bool m_writersStarted = false;
    bool m_firstRun = false;
    StartupWriters* m_writers = nullptr;
    SubscriberActions* m_subscriberActions = nullptr;
};

} // namespace vonnel
