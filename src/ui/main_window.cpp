#include "ui/main_window.h"

#include "models/campaign.h"
#include "models/database.h"
#include "models/segment.h"
#include "models/subscriber.h"
#include "repositories/campaign_repository.h"
#include "repositories/subscriber_repository.h"
#include "services/email_provider.h"
#include "services/run_reports.h"
#include "services/segmentation/segment_repository.h"
#include "services/send_registry.h"
#include "services/settings_manager.h"
#include "services/write_retry.h"
#include "ui/analytics/analytics_dashboard.h"
#include "ui/campaigns/campaign_editor_dialog.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/components/database_write.h"
#include "ui/components/message_box.h"
#include "ui/components/run_report_notice.h"
#include "ui/components/status_bar.h"
#include "ui/components/theme_manager.h"
#include "ui/components/window_geometry.h"
#include "ui/components/window_sizing.h"
#include "ui/dialogs/manage_tags_dialog.h"
#include "ui/dialogs/process_unsubscribes_dialog.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/help/help_dialog.h"
#include "ui/help/whats_new_dialog.h"
#include "ui/main_menus.h"
#include "ui/mixins/help_button_mixin.h"
#include "ui/navigation_sidebar.h"
#include "ui/scheduling/overdue_campaign_handler.h"
#include "ui/segmentation/segment_editor_dialog.h"
#include "ui/segmentation/segment_list_view.h"
#include "ui/settings/settings_view.h"
#include "ui/startup_writers.h"
#include "ui/subscriber_actions.h"
#include "ui/wizards/csv_import_wizard.h"
#include "ui/wizards/getting_started_wizard.h"
#include "utils/logging.h"
#include "version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <exception>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.main_window");
    return l;
}

// Loads a record for an editor or dialog; a failed or empty load tells the user "<Kind> Not Found".
template <typename Load>
auto loadOrWarn(QWidget* parent, const char* kind, qint64 id, Load&& load) -> decltype(load()) {
    decltype(load()) record;
    try {
        record = load();
    } catch (const std::exception& e) {
        logger()->error("Failed to load {} {}: {}", kind, id, e.what());
    }
    if (!record) {
        const QString name = QString::fromLatin1(kind);
        MessageBox::warning(parent, name.at(0).toUpper() + name.mid(1) + QStringLiteral(" Not Found"),
                            QStringLiteral("Could not find %1 with ID %2.").arg(name).arg(id));
    }
    return record;
}

SubscriberData toRow(const Subscriber& s) {
    SubscriberData d;
    d.id = s.id.value_or(0);
    d.email = s.email();
    d.name = s.name().value_or(QString());
    d.consent_given = s.consent_given();
    d.consent_date = s.consent_date();
    d.created_at = s.created_at;
    d.updated_at = s.updated_at;
    return d;
}

// What could not be written and what that means for the user.
QString unsavedSettingsText(const QString& file, const QString& consequence) {
    return QStringLiteral("The settings could not be saved: the settings file %1 cannot be written. ")
               .arg(QDir::toNativeSeparators(file)) +
           consequence;
}
} // namespace

std::future<qint64> MainWindow::count_subscribers() {
    return std::async(std::launch::async, []() -> qint64 {
        try {
            const auto session = get_session();
            // The count reads each page of an index once.
            use_small_page_cache(*session);
            return SubscriberRepository(*session).count();
        } catch (const std::exception& e) {
            logger()->error("Failed to count subscribers: {}", e.what());
        } catch (...) {
        }
        return -1;
    });
}

MainWindow::MainWindow(QWidget* parent, std::future<qint64> first_total, std::unique_ptr<Session> session,
                       Writers writers)
    : QMainWindow(parent), m_firstTotal(std::move(first_total)) {
    // Over a large list the total of the first page reads thousands of index pages: a worker counts while the
    // window is built. Nothing writes to the subscribers before that page is loaded.
    if (!m_firstTotal.valid())
        m_firstTotal = count_subscribers();
    m_session = session ? std::move(session) : get_session();
    wait_briefly_for_locks(*m_session);
    m_subscriberRepository = std::make_unique<SubscriberRepository>(*m_session);
    m_campaignRepository = std::make_unique<CampaignRepository>(*m_session);
    m_segmentRepository = std::make_unique<SegmentRepository>(*m_session);
    m_themeManager = get_theme_manager();
    m_settingsManager = get_settings_manager();
    m_subscriberActions = new SubscriberActions(*m_session, *m_subscriberRepository, this);
    connect(m_subscriberActions, &SubscriberActions::subscribers_changed, this, [this] {
        m_subscriberView->refresh();
        _update_status_bar();
    });
    m_writers = new StartupWriters(*m_session, *m_campaignRepository, this);
    connect(m_writers, &StartupWriters::campaigns_changed, this, [this] {
        if (m_campaignView)
            m_campaignView->refresh();
    });
    connect(&m_writers->overdue(), &OverdueCampaignHandler::sends_finished, this, &MainWindow::_update_status_bar);

    setWindowTitle(QStringLiteral("Non-Profit Vonnel"));
    _setup_ui();
    _setup_menu_bar();
    _setup_status_bar();
    _connect_signals();
    // A size the user chose before is kept, inside this screen; else the window takes the screen, or on a larger
    // one a good part of it (what its pages ask for at the least), in the middle.
    restore_window_geometry(*m_settingsManager, this, QStringLiteral("main_window"), 1280, 800);
    QSize least(1280, 800);
    if (const QScreen* shown = screen())
        least = least.expandedTo(shown->availableGeometry().size() * 4 / 5);
    size_to_screen(this, least);
    _load_subscriber_data();
    m_firstRun = !m_settingsManager->is_setup_complete() && !database_holds_user_data(*m_session);
    if (writers == Writers::AT_ONCE)
        start_writers();
    logger()->info("MainWindow initialized");

    if (m_firstRun)
        _show_getting_started_wizard();
}

void MainWindow::start_writers() {
    if (m_writersStarted || m_closed)
        return;
    m_writersStarted = true;
    m_writers->start(!m_firstRun);
}

MainWindow::~MainWindow() {
    // A window destroyed without being closed must not leave the scheduler running on its session.
    if (!m_closed) {
        try {
            m_writers->stop();
        } catch (const std::exception& e) {
            logger()->error("Error stopping scheduler: {}", e.what());
        }
    }
}

void MainWindow::_setup_ui() {
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_splitter = new QSplitter(Qt::Horizontal, central);
    m_navWidget = new NavigationSidebar(m_themeManager->get_theme() == ThemeMode::LIGHT, m_splitter);
    m_navList = m_navWidget->list();
    m_splitter->addWidget(m_navWidget);
    // A page that needs more room than the window has scrolls, rather than making the window outgrow the screen.
    m_contentStack = new QStackedWidget;
    // Only the page on show counts for the page area's size: a page that needs more room scrolls without making
    // the others scroll too.
    const auto sizeToCurrentPage = [this](int current) {
        for (int i = 0; i < m_contentStack->count(); ++i) {
            const QSizePolicy::Policy policy = i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            m_contentStack->widget(i)->setSizePolicy(policy, policy);
        }
    };
    connect(m_contentStack, &QStackedWidget::currentChanged, this, sizeToCurrentPage);
    m_splitter->addWidget(scroll_body(m_contentStack, m_splitter));
    _setup_views();
    sizeToCurrentPage(m_contentStack->currentIndex());
    m_splitter->setSizes({scaled(220), scaled(1060)});
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    layout->addWidget(m_splitter);
    setCentralWidget(central);
}

void MainWindow::_apply_nav_style() {
    m_navWidget->apply_style(m_themeManager->get_theme() == ThemeMode::LIGHT);
}

void MainWindow::_on_theme_changed(ThemeMode mode) {
    logger()->info("Theme changed to: {}", toString(mode));
    _apply_nav_style();
}

void MainWindow::_show_getting_started_wizard() {
    logger()->info("Showing Getting Started wizard");
    auto* wizard = new GettingStartedWizard(m_settingsManager, this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(wizard, &GettingStartedWizard::wizard_completed, this, &MainWindow::_on_wizard_completed);
    QTimer::singleShot(100, wizard, [wizard] { wizard->exec(); });
}

void MainWindow::_on_wizard_completed(const QString& import_file) {
    logger()->info("Getting Started wizard completed");
    if (!m_settingsManager->set_setup_complete(true))
        MessageBox::critical(this, QStringLiteral("Error"),
                             unsavedSettingsText(m_settingsManager->file_name(),
                                                 QStringLiteral("Set-up is not marked as done, and the Getting "
                                                                "Started wizard opens again at the next start.")));
    if (!import_file.isEmpty()) {
        logger()->info("Launching CSV import wizard for: {}", import_file);
        CSVImportWizard wizard(*m_session, this, import_file);
        connect(&wizard, &CSVImportWizard::import_completed, this, &MainWindow::_on_import_completed);
        wizard.exec();
    }
    m_subscriberView->refresh();
    _update_status_bar();
}

void MainWindow::_setup_views() {
    // Only the page on screen at start is built now; each other page loads its data when it is first shown.
    m_subscriberView = new SubscriberListView(m_contentStack);
    m_contentStack->addWidget(m_subscriberView);
    m_pageBuilders.emplace_back();
    _add_lazy_page([this] {
        m_campaignView = new CampaignListView(*m_session, m_contentStack);
        connect(m_campaignView, &CampaignListView::create_requested, this, &MainWindow::_on_new_campaign);
        connect(m_campaignView, &CampaignListView::edit_requested, this, &MainWindow::_on_edit_campaign);
        connect(m_campaignView, &CampaignListView::send_requested, this, &MainWindow::_on_send_campaign);
        connect(m_campaignView, &CampaignListView::resend_failures_requested, this,
                [this](qint64 id) { openSendDialog(id, SendCampaignDialog::Scope::FAILED_ONLY); });
        connect(m_campaignView, &CampaignListView::delete_requested, this, &MainWindow::_on_delete_campaign);
        return m_campaignView;
    });
    _add_lazy_page([this] {
        m_segmentView = new SegmentListView(*m_session, m_contentStack);
        connect(m_segmentView, &SegmentListView::create_requested, this, &MainWindow::_on_new_segment);
        connect(m_segmentView, &SegmentListView::edit_requested, this, &MainWindow::_on_edit_segment);
        connect(m_segmentView, &SegmentListView::delete_requested, this, &MainWindow::_on_delete_segment);
        return m_segmentView;
    });
    _add_lazy_page([this] {
        m_analyticsView = new AnalyticsDashboard(*m_session, m_contentStack);
        connect(m_analyticsView, &AnalyticsDashboard::subscribers_clicked, this,
                [this] { _switch_view(VIEW_SUBSCRIBERS); });
        connect(m_analyticsView, &AnalyticsDashboard::campaigns_clicked, this,
                [this] { _switch_view(VIEW_CAMPAIGNS); });
        connect(m_analyticsView, &AnalyticsDashboard::status_message, this,
                [this](const QString& text) { statusBar()->showMessage(text, 10000); });
        return m_analyticsView;
    });
    _add_lazy_page([this] {
        m_settingsView = new SettingsView(m_contentStack);
        return m_settingsView;
    });
}

void MainWindow::_add_lazy_page(std::function<QWidget*()> build) {
    m_contentStack->addWidget(new QWidget(m_contentStack));
    m_pageBuilders.push_back(std::move(build));
}

QWidget* MainWindow::_page(int index) const {
    if (index < 0 || size_t(index) >= m_pageBuilders.size() || !m_pageBuilders[size_t(index)])
        return m_contentStack->widget(index);
    const auto build = std::move(m_pageBuilders[size_t(index)]);
    m_pageBuilders[size_t(index)] = nullptr;
    QWidget* standIn = m_contentStack->widget(index);
    QWidget* page = build();
    m_contentStack->insertWidget(index, page);
    m_contentStack->removeWidget(standIn);
    standIn->deleteLater();
    return page;
}

bool MainWindow::page_built(int index) const {
    return index >= 0 && (size_t(index) >= m_pageBuilders.size() || !m_pageBuilders[size_t(index)]);
}

CampaignListView* MainWindow::campaign_view() const {
    _page(VIEW_CAMPAIGNS);
    return m_campaignView;
}

SegmentListView* MainWindow::segment_view() const {
    _page(VIEW_SEGMENTS);
    return m_segmentView;
}

AnalyticsDashboard* MainWindow::analytics_view() const {
    _page(VIEW_ANALYTICS);
    return m_analyticsView;
}

SettingsView* MainWindow::settings_view() const {
    _page(VIEW_SETTINGS);
    return m_settingsView;
}

void MainWindow::_setup_menu_bar() {
    add_main_menus(*this);
}

void MainWindow::_setup_status_bar() {
    // Its message lies beside the notice and the counts, shortened to its room and whole in its tooltip.
    auto* bar = new StatusBar(this);
    setStatusBar(bar);
    m_countLabel = new QLabel(bar);
    m_runReport = new RunReportNotice(bar);
    bar->addPermanentWidget(m_runReport);
    bar->addPermanentWidget(m_countLabel);
    // Runs nobody watched tell the user here; the list shows what they left.
    connect(RunReports::instance(), &RunReports::reported, this, [this](qint64 campaign_id, const QString& report) {
        m_runReport->add_report(report);
        if (m_campaignView)
            m_campaignView->refresh();
        logger()->info("Run of campaign {} reported: {}", campaign_id, report);
    });
    // The report comes before the scheduler has booked a recurring campaign's next run: its Scheduled For is
    // right only after this.
    connect(RunReports::instance(), &RunReports::run_ended, this, [this] {
        if (m_campaignView)
            m_campaignView->refresh();
    });
    // Counting the consented subscribers reads a large part of an index: over a big list that would hold back the
    // window's first frame, so the first count is made right after it (or when the label is asked for).
    m_countsPending = true;
}

QLabel* MainWindow::count_label() const {
    if (m_countsPending)
        const_cast<MainWindow*>(this)->_update_status_bar();
    return m_countLabel;
}

bool MainWindow::event(QEvent* event) {
    if (m_countsPending && event->type() == QEvent::Paint)
        QTimer::singleShot(0, this, [this] {
            if (m_countsPending)
                _update_status_bar();
        });
    // The search's copy of a large list takes a few hundred milliseconds to read: read from the first frame on, off
    // this thread, it is ready (or nearly) when the first letter is typed.
    if (!m_searchReadAhead && event->type() == QEvent::Paint) {
        m_searchReadAhead = true;
        QTimer::singleShot(0, this, [this] {
            if (m_closed)
                return;
            try {
                m_subscriberRepository->read_search_ahead();
            } catch (const std::exception& e) {
                logger()->warn("The search could not be read ahead: {}", e.what());
            }
        });
    }
    return QMainWindow::event(event);
}

void MainWindow::_connect_signals() {
    connect(m_navList, &QListWidget::currentRowChanged, this, &MainWindow::_on_nav_changed);
    connect(m_subscriberView, &SubscriberListView::add_requested, this, &MainWindow::_on_add_subscriber);
    connect(m_subscriberView, &SubscriberListView::edit_requested, this, &MainWindow::_on_edit_subscriber);
    connect(m_subscriberView, &SubscriberListView::delete_requested, this, &MainWindow::_on_delete_subscribers);
    connect(m_subscriberView, &SubscriberListView::export_requested, this, &MainWindow::_on_export_subscribers);
    connect(m_themeManager, &ThemeManager::theme_changed, this, &MainWindow::_on_theme_changed);
}

SubscriberListView::Page MainWindow::load_subscriber_page(int page, int page_size, const QString& search_text) {
    const qint64 offset = qint64(page) * page_size;
    std::vector<Subscriber> subscribers;
    qint64 total = 0;
    if (!search_text.isEmpty()) {
        // Paged in SQL: the address matches first, then the name-only matches, with their total.
        SubscriberPage found = m_subscriberRepository->search_page_with_total(search_text, page_size, offset);
        subscribers = std::move(found.rows);
        total = found.total;
    } else {
        subscribers = m_subscriberRepository->get_all(page_size, offset);
        total = m_firstTotal.valid() && page == 0 ? m_firstTotal.get() : -1;
        if (total < 0)
            total = m_subscriberRepository->count();
    }
    SubscriberListView::Page result;
    result.second = total;
    result.first.reserve(subscribers.size());
    for (const Subscriber& s : subscribers)
        result.first.push_back(toRow(s));
    return result;
}

void MainWindow::_load_subscriber_data() {
    m_subscriberView->set_data_loader(
        [this](int page, int pageSize, const QString& search) { return load_subscriber_page(page, pageSize, search); });
    m_subscriberView->load_page(0);
    if (m_firstTotal.valid())
        m_firstTotal.get(); // not taken (the first load failed): not to be taken by a later load either
}

void MainWindow::_update_status_bar() {
    m_countsPending = false;
    if (m_closed)
        return; // the session is closed: the first count's timer can fire after a close right at start
    try {
        const qint64 total = m_subscriberRepository->count();
        const qint64 active = m_subscriberRepository->count_consented();
        m_countLabel->setText(QStringLiteral("Subscribers: %1 total, %2 active").arg(total).arg(active));
    } catch (const std::exception& e) {
        logger()->error("Failed to count subscribers: {}", e.what());
    }
}

void MainWindow::_on_nav_changed(int row) {
    _page(row);
    m_contentStack->setCurrentIndex(row);
    logger()->debug("Navigated to view index {}", row);
}

void MainWindow::_switch_view(int index) {
    m_navList->setCurrentRow(index);
}

void MainWindow::activateAndRaise() {
    activateWindow();
    raise();
}

// ---- subscribers ----

void MainWindow::_on_add_subscriber() {
    m_subscriberActions->add();
}

bool MainWindow::_save_new_subscriber(const SubscriberFormData& data, QString* error) {
    return m_subscriberActions->save_new(data, error);
}

void MainWindow::_on_edit_subscriber(qint64 subscriber_id) {
    m_subscriberActions->edit(subscriber_id);
}

bool MainWindow::_save_updated_subscriber(const EditSubscriberData& data, QString* error) {
    return m_subscriberActions->save_updated(data, error);
}

void MainWindow::_on_delete_subscribers(const QList<qint64>& subscriber_ids) {
    m_subscriberActions->remove(subscriber_ids);
}

int MainWindow::_delete_subscribers(const DeleteRequest& request) {
    return m_subscriberActions->delete_subscribers(request);
}

void MainWindow::_on_import_subscribers() {
    m_subscriberActions->import();
}

void MainWindow::_on_import_completed(int count) {
    m_subscriberActions->import_completed(count);
}

void MainWindow::_on_export_subscribers() {
    m_subscriberActions->export_subscribers();
}

void MainWindow::_on_export_completed(int count) {
    m_subscriberActions->export_completed(count);
}

// ---- campaigns ----

bool MainWindow::runCampaignEditor(CampaignEditorDialog& editor, bool* sent) {
    // A send from the editor reports as any send does; its report is what the status bar keeps.
    connect(&editor, &CampaignEditorDialog::send_completed, this,
            [this, sent](qint64 id, bool success, const QString& summary) {
                *sent = true;
                _on_send_completed(id, success, summary);
            });
    const bool accepted = editor.exec() == QDialog::Accepted;
    // Also when closed without saving: a draft saved for a send, or the send itself, changed the list.
    if (m_campaignView)
        m_campaignView->refresh();
    return accepted;
}

void MainWindow::_on_new_campaign() {
    CampaignEditorDialog editor(*m_session, std::nullopt, this);
    bool sent = false;
    const bool accepted = runCampaignEditor(editor, &sent);
    if (accepted && sent) {
        _switch_view(VIEW_CAMPAIGNS);
    } else if (accepted) {
        statusBar()->showMessage(QStringLiteral("Campaign saved successfully"), 3000);
        _switch_view(VIEW_CAMPAIGNS);
    }
    activateAndRaise();
}

void MainWindow::_on_edit_campaign(qint64 campaign_id) {
    const std::optional<Campaign> campaign =
        loadOrWarn(this, "campaign", campaign_id, [&] { return m_campaignRepository->get_by_id(campaign_id); });
    if (!campaign)
        return;
    CampaignEditorDialog editor(*m_session, campaign, this);
    bool sent = false;
    if (runCampaignEditor(editor, &sent) && !sent)
        statusBar()->showMessage(QStringLiteral("Campaign updated successfully"), 3000);
    activateAndRaise();
}

void MainWindow::_on_send_campaign(qint64 campaign_id) {
    openSendDialog(campaign_id, SendCampaignDialog::Scope::ALL);
}

void MainWindow::openSendDialog(qint64 campaign_id, SendCampaignDialog::Scope scope) {
    const std::optional<Campaign> campaign =
        loadOrWarn(this, "campaign", campaign_id, [&] { return m_campaignRepository->get_by_id(campaign_id); });
    if (!campaign)
        return;
    std::shared_ptr<EmailSenderProtocol> sender;
    std::shared_ptr<RateLimiter> limiter;
    try {
        std::shared_ptr<EmailProvider> provider = get_email_provider();
        const QString type = provider->get_provider_type().toUpper();
        if (provider->is_configured()) {
            if (std::optional<EmailServices> services = provider->get_services()) {
                sender = services->sender;
                limiter = services->rate_limiter;
                logger()->info("{} services loaded for campaign send", type);
            } else {
                logger()->warn("Email provider configured but services failed to initialize");
            }
        } else {
            logger()->info("{} not configured - send dialog will show validation error", type);
        }
    } catch (const std::exception& e) {
        // The dialog still opens and shows which check failed.
        logger()->error("Failed to load email services: {}", e.what());
    }
    SendCampaignDialog dialog(*m_session, *campaign, sender, limiter, campaign->segment_id(), this, scope);
    connect(&dialog, &SendCampaignDialog::send_completed, this, &MainWindow::_on_send_completed);
    dialog.exec();
    activateAndRaise();
}

void MainWindow::_on_send_completed(qint64 campaign_id, bool success, const QString& summary) {
    m_writers->offer_in_doubt(campaign_id);
    statusBar()->showMessage(summary, 5000);
    if (m_campaignView)
        m_campaignView->refresh();
    logger()->info("Campaign send completed: campaign_id={}, success={}", campaign_id, success ? "True" : "False");
}

void MainWindow::_on_delete_campaign(qint64 campaign_id) {
    if (m_campaignView)
        m_campaignView->refresh();
    _update_status_bar();
    statusBar()->showMessage(QStringLiteral("Campaign deleted"), 3000);
    logger()->info("Campaign deleted: id={}", campaign_id);
}

// ---- segments ----

void MainWindow::_on_new_segment() {
    SegmentEditorDialog editor(*m_segmentRepository, std::nullopt, this);
    connect(&editor, &SegmentEditorDialog::saved, this, &MainWindow::_on_segment_saved);
    editor.exec();
    activateAndRaise();
}

void MainWindow::_on_edit_segment(qint64 segment_id) {
    const std::optional<Segment> segment =
        loadOrWarn(this, "segment", segment_id, [&] { return m_segmentRepository->get(segment_id); });
    if (!segment)
        return;
    SegmentEditorDialog editor(*m_segmentRepository, segment, this);
    connect(&editor, &SegmentEditorDialog::saved, this, &MainWindow::_on_segment_saved);
    editor.exec();
    activateAndRaise();
}

void MainWindow::_on_segment_saved(const Segment& segment) {
    // The editor has committed the segment: it stays open with its rules when that fails.
    if (m_segmentView)
        m_segmentView->refresh();
    statusBar()->showMessage(QStringLiteral("Segment '%1' saved successfully").arg(segment.name()), 3000);
    logger()->info("Segment saved: id={}, name={}", segment.id.value_or(0), segment.name());
}

void MainWindow::_on_delete_segment(qint64 segment_id) {
    QString name;
    if (!run_database_write(this, *m_session, QStringLiteral("Failed to delete segment: %1"), [&] {
            const std::optional<Segment> segment = m_segmentRepository->get(segment_id);
            if (!segment)
                return false;
            name = segment->name();
            m_segmentRepository->delete_(segment_id);
            return true;
        }))
        return;
    if (m_segmentView)
        m_segmentView->refresh();
    statusBar()->showMessage(QStringLiteral("Segment '%1' deleted").arg(name), 3000);
    logger()->info("Segment deleted: id={}, name={}", segment_id, name);
}

// ---- tools ----

void MainWindow::_on_process_unsubscribes() {
    logger()->debug("Opening Process Unsubscribes dialog");
    {
        ProcessUnsubscribesDialog dialog(this);
        dialog.exec();
    }
    // The tool commits in a session of its own: read the page and the counts afresh.
    m_subscriberView->refresh();
    _update_status_bar();
}

void MainWindow::_on_manage_tags() {
    logger()->debug("Opening Manage Tags dialog");
    ManageTagsDialog dialog(*m_session, this);
    dialog.exec();
}

// ---- help ----

void MainWindow::_on_user_guide(const QString& anchor) {
    logger()->debug("Opening User Guide (section={})", anchor);
    // Read the context before the help window becomes the active window.
    const QString section = anchor.isEmpty() ? _detect_help_context() : anchor;
    if (!m_helpDialog)
        m_helpDialog = new HelpDialog(this);
    m_helpDialog->present();
    if (!section.isEmpty())
        m_helpDialog->scroll_to_section(section);
}

QString MainWindow::_detect_help_context() const {
    if (!qApp)
        return {};
    QWidget* active = QApplication::activeWindow();
    if (!qobject_cast<QDialog*>(active))
        return {};
    return HelpContextCarrier::section_for(active);
}

void MainWindow::_on_faq() {
    _on_user_guide(QStringLiteral("faq"));
}

void MainWindow::_on_troubleshooting() {
    _on_user_guide(QStringLiteral("troubleshooting"));
}

void MainWindow::_on_whats_new() {
    WhatsNewDialog dialog(this);
    dialog.exec();
}

void MainWindow::_on_about() {
    QMessageBox::about(this, QStringLiteral("About Non-Profit Vonnel"),
                       QStringLiteral("<h2>Non-Profit Vonnel</h2><p>Version %1</p>"
                                      "<p>A free, privacy-first email marketing tool for nonprofits.</p>"
                                      "<p>All subscriber data is stored locally on your computer.</p>")
                           .arg(QLatin1String(VERSION_TEXT)));
}

// ---- timed sending ----

bool MainWindow::overdue_sends_running() const {
    return m_writers->overdue().sends_running();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_closed) {
        event->accept();
        return;
    }
    m_closed = true;
    try {
        save_window_geometry(*m_settingsManager, this, QStringLiteral("main_window"));
        if (!m_settingsManager->sync())
            MessageBox::critical(this, QStringLiteral("Error"),
                                 unsavedSettingsText(m_settingsManager->file_name(),
                                                     QStringLiteral("Settings changed since they were last saved "
                                                                    "are lost.")));
    } catch (const std::exception& e) {
        logger()->error("Failed to save window geometry: {}", e.what());
    }
    if (m_settingsView)
        m_settingsView->cleanup();
    if (SendRegistry::any_sending()) {
        // A booked run or an overdue send: it stops at once (a wait or a stalled connection ends), and what it has
        // not sent stays queued. Said before the window waits for it.
        statusBar()->showMessage(QStringLiteral("Stopping the send under way: what is not sent yet stays queued…"));
        statusBar()->repaint();
        logger()->info("Stopping the sends under way before closing");
        SendRegistry::stop_all();
    }
    try {
        m_writers->stop();
        logger()->info("Campaign scheduler stopped");
    } catch (const std::exception& e) {
        logger()->error("Error stopping scheduler: {}", e.what());
    }
    // A send that ended while its status could not be written is not left "sending" for the next start to take
    // for a cut-off one, when the file takes the write now. The stopped runs' retries are handed over first.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    // In the order they were held: a send's messages went out before its campaign's status was written.
    WriteRetry::flush_pending();
    try {
        m_session->close();
        logger()->info("Database session closed");
    } catch (const std::exception& e) {
        logger()->error("Error closing database session: {}", e.what());
    }
    logger()->info("MainWindow closing");
    event->accept();
}

} // namespace vonnel
