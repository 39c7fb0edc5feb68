#include "ui/main_window.h"

#include "models/campaign.h"
#include "models/database.h"
#include "models/scheduled_campaign.h"
#include "models/segment.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "repositories/campaign_repository.h"
#include "repositories/subscriber_repository.h"
#include "repositories/tag_repository.h"
#include "services/email_provider.h"
#include "services/run_reports.h"
#include "services/scheduler/scheduled_campaign_sender.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/segmentation/segment_repository.h"
#include "services/settings_manager.h"
#include "services/theme_manager.h"
#include "services/write_retry.h"
#include "ui/analytics/analytics_dashboard.h"
#include "ui/campaigns/campaign_editor_dialog.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/components/context_menu_key.h"
#include "ui/components/database_write.h"
#include "ui/components/message_box.h"
#include "ui/components/run_report_notice.h"
#include "ui/components/status_bar.h"
#include "ui/components/window_sizing.h"
#include "ui/dialogs/add_subscriber_dialog.h"
#include "ui/dialogs/csv_export_dialog.h"
#include "ui/dialogs/delete_subscriber_dialog.h"
#include "ui/dialogs/edit_subscriber_dialog.h"
#include "ui/dialogs/interrupted_sends_dialog.h"
#include "ui/dialogs/manage_tags_dialog.h"
#include "ui/dialogs/overdue_campaigns_dialog.h"
#include "ui/dialogs/process_unsubscribes_dialog.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/help/dialog_help_key.h"
#include "ui/help/help_dialog.h"
#include "ui/help/whats_new_dialog.h"
#include "ui/mixins/help_button_mixin.h"
#include "ui/segmentation/segment_editor_dialog.h"
#include "ui/segmentation/segment_list_view.h"
#include "ui/settings/settings_view.h"
#include "ui/wizards/csv_import_wizard.h"
#include "ui/wizards/getting_started_wizard.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"
#include "version.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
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

QString plural(qint64 count, const char* word, bool singularOnlyForOne) {
    const bool singular = singularOnlyForOne ? count == 1 : count <= 1;
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(word) +
           (singular ? QString() : QStringLiteral("s"));
}
} // namespace

std::future<qint64> MainWindow::count_subscribers() {
    return std::async(std::launch::async, []() -> qint64 {
        try {
            const auto session = get_session();
            // The count reads each page of an index once: a small cache that is reused costs less than the usual
            // large one filling page by page (and freed at close), or than a mapped file, whose page faults hold
            // up the window's thread.
            session->execScript("PRAGMA cache_size=-512");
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

    setWindowTitle(QStringLiteral("Non-Profit Vonnel"));
    _setup_ui();
    _setup_menu_bar();
    _setup_status_bar();
    _connect_signals();
    // A size the user chose before is kept, inside this screen; else the window takes the screen, or on a larger
    // one a good part of it (what its pages ask for at the least), in the middle.
    m_settingsManager->restore_window_geometry(this, QStringLiteral("main_window"), 1280, 800);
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
    _recover_interrupted_sends();
    _start_scheduler();
    if (!m_firstRun)
        QTimer::singleShot(500, this, [this] {
            _show_interrupted_sends();
            _check_overdue_campaigns();
        });
}

MainWindow::~MainWindow() {
    // A window destroyed without being closed must not leave the scheduler running on its session.
    if (!m_closed) {
        try {
            _stop_scheduler();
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
    m_splitter->addWidget(_create_navigation());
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

QWidget* MainWindow::_create_navigation() {
    // Made in its splitter and styled before the list exists: a style sheet set on (or carried by a move of) a
    // parent re-polishes every child, and the list lays out all its items again on each re-polish.
    m_navWidget = new QWidget(m_splitter);
    m_navWidget->setObjectName(QStringLiteral("navigation"));
    auto* layout = new QVBoxLayout(m_navWidget);
    layout->setContentsMargins(0, scaled(16), 0, scaled(16));
    layout->setSpacing(scaled(8));
    m_titleLabel = new QLabel(QStringLiteral("Non-Profit Vonnel"), m_navWidget);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_titleLabel);
    _apply_nav_style();
    m_navList = new QListWidget(m_navWidget);
    m_navList->setSpacing(2);
    const std::pair<const char*, const char*> items[] = {
        {"Subscribers", "Manage your subscriber list"},
        {"Campaigns", "Create and send email campaigns"},
        {"Segments", "Create subscriber segments for targeted campaigns"},
        {"Analytics", "View campaign performance"},
        {"Settings", "Application settings"},
    };
    for (const auto& [text, tip] : items) {
        auto* item = new QListWidgetItem(QString::fromUtf8(text), m_navList);
        item->setToolTip(QString::fromUtf8(tip));
    }
    m_navList->setCurrentRow(0);
    // The list takes the sidebar's height, its items at the top: sharing it with a stretch, it hid items behind
    // a scroll bar once a large font made them taller than its share.
    layout->addWidget(m_navList, 1);
    return m_navWidget;
}

void MainWindow::_apply_nav_style() {
    const bool light = m_themeManager->get_theme() == ThemeMode::LIGHT;
    const QString bg = light ? QStringLiteral("#ecf0f1") : QStringLiteral("#2c3e50");
    const QString border = light ? QStringLiteral("#bdc3c7") : QStringLiteral("#1a252f");
    const QString text = light ? QStringLiteral("#2c3e50") : QStringLiteral("#ecf0f1");
    const QString hover = light ? QStringLiteral("#d5dbdb") : QStringLiteral("#34495e");
    const QString selected = QLatin1String(SELECTION_BACKGROUND);
    m_navWidget->setStyleSheet(
        QStringLiteral("QWidget#navigation { background-color: %1; border-right: 1px solid %2; }"
                       "QListWidget { background-color: transparent; border: none; color: %3; padding: %4px; }"
                       "QListWidget::item { padding: %5px %6px; border-radius: %7px; margin: %8px %9px; }"
                       "QListWidget::item:hover { background-color: %10; }"
                       "QListWidget::item:selected { background-color: %11; color: %12; }")
            .arg(bg, border, text)
            .arg(scaled(8))
            .arg(scaled(12))
            .arg(scaled(16))
            .arg(scaled(6))
            .arg(scaled(2))
            .arg(scaled(4))
            .arg(hover, selected, QLatin1String(SELECTION_TEXT)));
    m_titleLabel->setStyleSheet(
        QStringLiteral("color: %1; font-weight: bold; padding: %2px;").arg(text).arg(scaled(16)));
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
    QMenuBar* bar = menuBar();
    auto add = [this](QMenu* menu, const char* text, const QKeySequence& keys, const char* tip, auto slot) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        if (!keys.isEmpty())
            action->setShortcut(keys);
        if (tip)
            action->setStatusTip(QString::fromUtf8(tip));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    const QKeySequence none;

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    add(file, "&Import Subscribers...", QKeySequence(QStringLiteral("Ctrl+I")), "Import subscribers from CSV file",
        [this] { _on_import_subscribers(); });
    add(file, "&Export Subscribers...", QKeySequence(QStringLiteral("Ctrl+E")), "Export subscribers to CSV file",
        [this] { _on_export_subscribers(); });
    file->addSeparator();
    add(file, "E&xit", QKeySequence(QStringLiteral("Ctrl+Q")), "Exit the application", [this] { close(); });

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    add(edit, "&Add Subscriber...", QKeySequence(QStringLiteral("Ctrl+N")), "Add a new subscriber",
        [this] { _on_add_subscriber(); });

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    add(view, "&Subscribers", QKeySequence(QStringLiteral("Ctrl+1")), nullptr, [this] { _switch_view(0); });
    add(view, "&Campaigns", QKeySequence(QStringLiteral("Ctrl+2")), nullptr, [this] { _switch_view(1); });
    add(view, "Se&gments", QKeySequence(QStringLiteral("Ctrl+3")), nullptr, [this] { _switch_view(2); });
    add(view, "&Analytics", QKeySequence(QStringLiteral("Ctrl+4")), nullptr, [this] { _switch_view(3); });
    add(view, "S&ettings", QKeySequence(QStringLiteral("Ctrl+,")), nullptr, [this] { _switch_view(4); });

    QMenu* campaign = bar->addMenu(QStringLiteral("&Campaign"));
    add(campaign, "&New Campaign...", QKeySequence(QStringLiteral("Ctrl+Shift+N")), "Create a new email campaign",
        [this] { _on_new_campaign(); });

    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    add(tools, "Process &Unsubscribe Requests...", none,
        "Process email-based unsubscribe requests and update consent status", [this] { _on_process_unsubscribes(); });
    tools->addSeparator();
    add(tools, "Manage &Tags...", none, "Manage subscriber tags", [this] { _on_manage_tags(); });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    add(help, "&Getting Started Wizard...", none, "Run the Getting Started wizard",
        [this] { _show_getting_started_wizard(); });
    help->addSeparator();
    QAction* guide = add(help, "&User Guide", QKeySequence(QStringLiteral("F1")), "Open the User Guide",
                         [this] { _on_user_guide(); });
    new DialogHelpKey(guide); // the same key in every dialog
    install_context_menu_key(); // Shift+F10 as the Menu key, on every page and in every dialog
    add(help, "&FAQ", none, "Frequently asked questions", [this] { _on_faq(); });
    add(help, "&Troubleshooting", none, "Troubleshooting common issues", [this] { _on_troubleshooting(); });
    help->addSeparator();
    add(help, "What's &New...", none, "See what's new in this version", [this] { _on_whats_new(); });
    help->addSeparator();
    add(help, "&About", none, "About Non-Profit Vonnel", [this] { _on_about(); });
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
    AddSubscriberDialog dialog(*m_session, this,
                               [this](const QString& email) { return m_subscriberRepository->email_exists(email); });
    connect(&dialog, &AddSubscriberDialog::subscriber_added, this, [this, &dialog](const SubscriberFormData& data) {
        QString error;
        const bool saved = _save_new_subscriber(data, &error);
        dialog.report_save_result(saved, error);
    });
    dialog.exec();
    activateAndRaise();
}

bool MainWindow::_save_new_subscriber(const SubscriberFormData& data, QString* error) {
    try {
        Subscriber subscriber(data.email, data.name);
        subscriber.set_consent_given(data.consent_given);
        subscriber.set_consent_date(data.consent_date);
        if (!data.tags.isEmpty())
            subscriber.set_tags(Subscriber::split_tags(data.tags));
        m_subscriberRepository->create(subscriber);
        TagRepository(*m_session).keep_in_step(subscriber.get_tags());
        m_session->commit();
    } catch (const std::exception& e) {
        m_session->rollback();
        logger()->error("Failed to add subscriber: {}", e.what());
        if (error)
            *error = database_failure_reason(e);
        return false;
    }
    m_subscriberView->refresh();
    _update_status_bar();
    statusBar()->showMessage(QStringLiteral("Subscriber added successfully"), 3000);
    return true;
}

void MainWindow::_on_edit_subscriber(qint64 subscriber_id) {
    std::optional<Subscriber> subscriber;
    try {
        subscriber = m_subscriberRepository->get_by_id(subscriber_id);
    } catch (const std::exception& e) {
        logger()->error("Failed to load subscriber {}: {}", subscriber_id, e.what());
        return;
    }
    if (!subscriber)
        return;
    EditSubscriberDialog dialog(*m_session, subscriber_id, this, [this](const QString& email, qint64 id) {
        const std::vector<Subscriber> holders = m_subscriberRepository->find_all_by_email(email);
        return std::any_of(holders.begin(), holders.end(), [id](const Subscriber& s) { return s.id != id; });
    });
    dialog.set_subscriber_data(subscriber->email(), subscriber->name(), subscriber->consent_given(),
                               subscriber->consent_date(), subscriber->tags().value_or(QString()),
                               subscriber->updated_at);
    connect(&dialog, &EditSubscriberDialog::subscriber_updated, this, [this, &dialog](const EditSubscriberData& data) {
        QString error;
        const bool saved = _save_updated_subscriber(data, &error);
        dialog.report_save_result(saved, error);
    });
    dialog.exec();
    activateAndRaise();
}

bool MainWindow::_save_updated_subscriber(const EditSubscriberData& data, QString* error) {
    logger()->info("Saving subscriber id={}, name={}", data.id, data.name);
    try {
        std::optional<Subscriber> subscriber = m_subscriberRepository->get_by_id(data.id);
        if (!subscriber) {
            logger()->error("Subscriber not found for update: id={}", data.id);
            statusBar()->showMessage(QStringLiteral("Error: Subscriber not found"), 5000);
            if (error)
                *error = QStringLiteral("Subscriber not found");
            return false;
        }
        subscriber->set_email(data.email);
        subscriber->set_name(data.name);
        subscriber->set_consent_given(data.consent_given);
        // Withdrawing consent keeps the date consent was last given, as revoking does everywhere else.
        if (data.consent_given)
            subscriber->set_consent_date(data.consent_date);
        const QStringList before = subscriber->get_tags();
        subscriber->set_tags(Subscriber::split_tags(data.tags));
        m_subscriberRepository->update(*subscriber);
        TagRepository(*m_session).keep_in_step(before + subscriber->get_tags());
        m_session->commit();
    } catch (const std::exception& e) {
        m_session->rollback();
        logger()->error("Failed to update subscriber: {}", e.what());
        const QString reason = database_failure_reason(e);
        statusBar()->showMessage(QStringLiteral("Error updating subscriber: %1").arg(reason), 5000);
        if (error)
            *error = reason;
        return false;
    }
    m_subscriberView->refresh();
    _update_status_bar();
    statusBar()->showMessage(QStringLiteral("Subscriber updated successfully"), 3000);
    logger()->info("Updated subscriber id={}, name={}", data.id, data.name);
    return true;
}

void MainWindow::_on_delete_subscribers(const QList<qint64>& subscriber_ids) {
    if (subscriber_ids.isEmpty())
        return;
    QStringList emails;
    try {
        for (qint64 id : subscriber_ids)
            if (auto s = m_subscriberRepository->get_by_id(id))
                emails << s->email();
    } catch (const std::exception& e) {
        logger()->error("Failed to load subscribers for deletion: {}", e.what());
        return;
    }
    DeleteSubscriberDialog dialog(subscriber_ids, emails, this, false);
    connect(&dialog, &DeleteSubscriberDialog::deletion_confirmed, this,
            [this](const DeleteRequest& request) { _delete_subscribers(request); });
    dialog.exec();
    activateAndRaise();
}

int MainWindow::_delete_subscribers(const DeleteRequest& request) {
    int deleted = 0;
    if (!run_database_write(this, *m_session, QStringLiteral("Failed to delete subscribers: %1"), [&] {
            for (qint64 id : request.subscriber_ids)
                if (m_subscriberRepository->delete_by_id(id))
                    ++deleted;
            return true;
        }))
        return -1;
    m_subscriberView->refresh();
    _update_status_bar();
    // The count of rows that were there to delete, not of the ids asked for.
    statusBar()->showMessage(QStringLiteral("Deleted %1").arg(plural(deleted, "subscriber", false)), 3000);
    return deleted;
}

// ---- import and export ----

void MainWindow::_on_import_subscribers() {
    CSVImportWizard wizard(*m_session, this);
    connect(&wizard, &CSVImportWizard::import_completed, this, &MainWindow::_on_import_completed);
    wizard.exec();
}

void MainWindow::_on_import_completed(int count) {
    m_subscriberView->refresh();
    _update_status_bar();
    statusBar()->showMessage(QStringLiteral("Successfully imported %1").arg(plural(count, "subscriber", true)), 5000);
}

void MainWindow::_on_export_subscribers() {
    CSVExportDialog dialog(*m_session, this);
    connect(&dialog, &CSVExportDialog::export_completed, this, &MainWindow::_on_export_completed);
    dialog.exec();
    activateAndRaise();
}

void MainWindow::_on_export_completed(int count) {
    // An export that found nobody wrote no file: the status bar says what the dialog said.
    statusBar()->showMessage(count == 0
                                 ? QString::fromLatin1(CSVExportDialog::NOTHING_EXPORTED_TEXT)
                                 : QStringLiteral("Successfully exported %1").arg(plural(count, "subscriber", true)),
                             5000);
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

void MainWindow::_start_scheduler() {
    try {
        // The callback needs nothing of the window (it opens its own session), so a run that outlives the
        // window cannot reach into it.
        start_scheduler(*m_session, ScheduledCampaignSender::scheduler_callback());
        logger()->info("Campaign scheduler started");
    } catch (const std::exception& e) {
        logger()->error("Failed to start scheduler: {}", e.what());
    }
}

void MainWindow::_recover_interrupted_sends() {
    try {
        m_interruptedSends = InterruptedSendRecovery::recover(*m_session);
    } catch (const std::exception& e) {
        logger()->error("Error recovering interrupted sends: {}", e.what());
    }
    if (!m_interruptedSends.empty() && m_campaignView)
        m_campaignView->refresh();
}

void MainWindow::_show_interrupted_sends() {
    if (m_interruptedSends.empty())
        return;
    InterruptedSendsDialog dialog(m_interruptedSends, this);
    const bool applied = dialog.exec() == QDialog::Accepted;
    activateAndRaise();
    m_interruptedSends.clear();
    if (!applied)
        return; // rows in doubt stay so, and the next start lists them again
    int resolved = 0;
    for (const auto& [deliveryId, choice] : dialog.decisions()) {
        try {
            if (InterruptedSendRecovery::resolve(*m_session, deliveryId, choice))
                ++resolved;
        } catch (const std::exception& e) {
            logger()->error("Error resolving delivery {} in doubt: {}", deliveryId, e.what());
        }
    }
    if (m_campaignView)
        m_campaignView->refresh();
    if (resolved > 0)
        statusBar()->showMessage(QStringLiteral("Interrupted sends: %1 in doubt resolved").arg(resolved), 5000);
}

void MainWindow::_stop_scheduler() {
    _wait_for_overdue_sends();
    // The scheduler borrowed this window's session: it goes with the window.
    shutdown_scheduler();
}

void MainWindow::_check_overdue_campaigns() {
    try {
        const DateTime now = DateTime::now();
        CampaignScheduler& scheduler = get_scheduler(m_session.get(), ScheduledCampaignSender::scheduler_callback());
        // A running scheduler holds what was overdue at its start and sends everything else itself; only
        // the held items are the user's to decide.
        const bool running = scheduler.is_running();
        std::vector<OverdueCampaignsDialog::OverduePair> pairs;
        QSet<qint64> paired;
        for (const ScheduledCampaign& schedule : scheduler.get_overdue_campaigns()) {
            if (running && !scheduler.is_schedule_held(schedule.id.value_or(0)))
                continue;
            const std::optional<Campaign> campaign = m_campaignRepository->get_by_id(schedule.campaign_id());
            if (!campaign)
                continue;
            if (campaign->status() == QLatin1String("draft")) {
                // Left by an earlier version: a draft is never sent, so there is nothing to decide.
                try {
                    scheduler.cancel_campaign_runs(*m_session, schedule.campaign_id());
                    m_session->commit();
                } catch (const std::exception& e) {
                    m_session->rollback();
                    logger()->error("Failed to cancel the schedules of draft {}: {}", schedule.campaign_id(), e.what());
                    continue;
                }
                logger()->warn("Campaign {} is a draft: its overdue schedule {} was cancelled", schedule.campaign_id(),
                               schedule.id.value_or(0));
                continue;
            }
            pairs.emplace_back(schedule, *campaign);
            paired.insert(schedule.campaign_id());
        }
        for (const Campaign& campaign : m_campaignRepository->get_by_status(CampaignStatus::SCHEDULED)) {
            const qint64 id = campaign.id.value_or(0);
            if (paired.contains(id) || !campaign.scheduled_for() || !(*campaign.scheduled_for() < now))
                continue;
            if (running && !scheduler.is_campaign_held(id))
                continue;
            pairs.emplace_back(ScheduledCampaign(id, *campaign.scheduled_for()), campaign);
            logger()->info("Found overdue campaign {} without ScheduledCampaign record", id);
        }
        if (pairs.empty()) {
            logger()->debug("No overdue campaigns found");
            return;
        }
        logger()->info("Found {} overdue scheduled campaigns", pairs.size());
        OverdueCampaignsDialog dialog(pairs, this);
        connect(&dialog, &OverdueCampaignsDialog::decisions_made, this, &MainWindow::_handle_overdue_decisions);
        dialog.exec();
        activateAndRaise();
    } catch (const std::exception& e) {
        logger()->error("Error checking overdue campaigns: {}", e.what());
    }
}

void MainWindow::_handle_overdue_decisions(const QList<OverdueCampaignDecision>& decisions) {
    int cancelled = 0;
    int deferred = 0;
    int skipped = 0;
    std::vector<OverdueSendWorker::Item> sends;
    QStringList notDone; // decisions that could not be carried out, with why
    for (const OverdueCampaignDecision& decision : decisions) {
        QString name = QStringLiteral("Campaign %1").arg(decision.campaign_id);
        try {
            CampaignScheduler& scheduler =
                get_scheduler(m_session.get(), ScheduledCampaignSender::scheduler_callback());
            const std::optional<Campaign> campaign = m_campaignRepository->get_by_id(decision.campaign_id);
            std::optional<ScheduledCampaign> schedule;
            if (decision.scheduled_campaign_id > 0)
                schedule = BaseRepository<ScheduledCampaign>(*m_session).get_by_id(decision.scheduled_campaign_id);
            if (campaign)
                name = QStringLiteral("'%1'").arg(campaign->name());

            switch (decision.action) {
            case OverdueAction::SEND_NOW:
                logger()->info("User chose to send overdue campaign {} now", decision.campaign_id);
                // Sent later on the worker, through the scheduler's road: the claim there keeps a second
                // runner off it, and a stored schedule gets its history row and next occurrence.
                // Counted as sent only once the worker says it went out.
                sends.push_back({schedule ? decision.scheduled_campaign_id : 0, decision.campaign_id,
                                 campaign ? campaign->name() : QString::number(decision.campaign_id)});
                break;
            case OverdueAction::CANCEL:
                logger()->info("User cancelled overdue campaign {}", decision.campaign_id);
                if (schedule) {
                    // Cancels only a schedule still pending, returns its campaign to draft and commits.
                    if (!scheduler.cancel_schedule(decision.scheduled_campaign_id)) {
                        logger()->warn("Schedule {} was no longer pending", decision.scheduled_campaign_id);
                        notDone << name + QStringLiteral(": not cancelled, its schedule was no longer pending");
                        break;
                    }
                } else if (campaign) {
                    // Committed at once: the sends that follow on the worker must find no write pending here.
                    m_session->exec("UPDATE campaigns SET status = 'draft', scheduled_for = NULL, updated_at = ? "
                                    "WHERE id = ? AND status <> 'sending'",
                                    DateTime::now(), decision.campaign_id);
                    m_session->commit();
                    scheduler.release_campaign(decision.campaign_id);
                }
                ++cancelled;
                break;
            case OverdueAction::SKIP:
                // Still held: the checker leaves it alone, and the next start lists it again; a recurring
                // schedule's later runs go on meanwhile.
                logger()->info("User skipped decision for overdue campaign {}", decision.campaign_id);
                if (schedule)
                    scheduler.defer_missed_run(decision.scheduled_campaign_id);
                ++deferred;
                break;
            case OverdueAction::SKIP_RUN:
                logger()->info("User skipped the missed run of overdue campaign {}", decision.campaign_id);
                if (!schedule || !scheduler.skip_missed_run(decision.scheduled_campaign_id)) {
                    notDone << name + QStringLiteral(": not skipped, its schedule was no longer pending");
                    break;
                }
                ++skipped;
                break;
            }
        } catch (const std::exception& e) {
            m_session->rollback();
            logger()->error("Error handling decision for campaign {}: {}", decision.campaign_id, e.what());
            notDone << name + QStringLiteral(": ") + error_text(e);
        }
    }
    try {
        m_session->commit();
    } catch (const std::exception& e) {
        m_session->rollback();
        logger()->error("Failed to commit overdue decisions: {}", e.what());
        notDone << QStringLiteral("The decisions could not be saved: ") + error_text(e);
    }
    if (m_campaignView)
        m_campaignView->refresh();
    if (!notDone.isEmpty())
        MessageBox::warning(this, QStringLiteral("Overdue Campaigns"),
                            QStringLiteral("These decisions were not carried out:\n\n") +
                                notDone.join(QLatin1Char('\n')));

    if (!sends.empty()) {
        _start_overdue_sends(std::move(sends), cancelled, deferred, skipped);
        return;
    }
    const QString summary = overdueSummary(0, {}, cancelled, deferred, skipped);
    if (!summary.isEmpty())
        statusBar()->showMessage(summary, 5000);
}

QString MainWindow::overdueDiskFullText(const QString& summary) {
    QString text = QStringLiteral("The disk is full: the overdue campaigns could not all be sent, and what was sent "
                                  "may not all have been recorded. Free some space on the disk, then look at the "
                                  "campaigns' history before sending them again.");
    if (!summary.isEmpty())
        text += QStringLiteral("\n\n") + summary;
    return text;
}

QString MainWindow::overdueSummary(int sent, const QStringList& failures, int cancelled, int deferred, int skipped) {
    QStringList parts;
    if (sent > 0)
        parts << QStringLiteral("%1 sent").arg(sent);
    if (!failures.isEmpty())
        parts << QStringLiteral("%1 failed (%2)").arg(failures.size()).arg(failures.join(QStringLiteral("; ")));
    if (cancelled > 0)
        parts << QStringLiteral("%1 cancelled").arg(cancelled);
    if (deferred > 0)
        parts << QStringLiteral("%1 deferred").arg(deferred);
    if (skipped > 0)
        parts << QStringLiteral("%1 skipped").arg(skipped);
    return parts.isEmpty() ? QString() : QStringLiteral("Overdue campaigns: ") + parts.join(QStringLiteral(", "));
}

void MainWindow::_start_overdue_sends(std::vector<OverdueSendWorker::Item> sends, int cancelled, int deferred,
                                      int skipped) {
    CampaignScheduler* scheduler = nullptr;
    try {
        scheduler = &get_scheduler(m_session.get(), ScheduledCampaignSender::scheduler_callback());
    } catch (const std::exception& e) {
        logger()->error("Error handling overdue sends: {}", e.what());
        return;
    }
    _wait_for_overdue_sends(); // one run at a time (the dialog is shown once per start)

    const int total = int(sends.size());
    m_overdueProgress = new QProgressDialog(this);
    m_overdueProgress->setWindowTitle(QStringLiteral("Sending Overdue Campaigns"));
    auto* label = new QLabel(m_overdueProgress);
    label->setTextFormat(Qt::PlainText); // campaign names are the user's own text
    m_overdueProgress->setLabel(label);
    m_overdueProgress->setCancelButton(nullptr);
    m_overdueProgress->setRange(0, total);
    m_overdueProgress->setMinimumDuration(0);
    m_overdueProgress->setAutoClose(false);
    m_overdueProgress->setAutoReset(false);
    m_overdueProgress->setWindowModality(Qt::WindowModal);
    m_overdueProgress->show();

    m_overdueThread = new QThread(this);
    m_overdueWorker = new OverdueSendWorker(*scheduler, std::move(sends));
    m_overdueWorker->moveToThread(m_overdueThread);
    connect(m_overdueThread, &QThread::started, m_overdueWorker, &OverdueSendWorker::run);
    connect(m_overdueWorker, &OverdueSendWorker::progress, this,
            [this, label](int index, int count, const QString& name) {
                if (!m_overdueProgress)
                    return;
                m_overdueProgress->setValue(index);
                if (index < count)
                    label->setText(QStringLiteral("Sending campaign %1 of %2: %3").arg(index + 1).arg(count).arg(name));
            });
    auto outcome = std::make_shared<std::pair<int, QStringList>>();
    connect(m_overdueWorker, &OverdueSendWorker::finished, this, [outcome](int sent, const QStringList& failures) {
        *outcome = {sent, failures};
    });
    connect(m_overdueWorker, &OverdueSendWorker::finished, m_overdueThread, &QThread::quit);
    const int fullDiskBefore = m_session->engine()->fullDiskRefusals();
    connect(m_overdueThread, &QThread::finished, this, [this, outcome, cancelled, deferred, fullDiskBefore, skipped] {
        _wait_for_overdue_sends();
        if (m_campaignView)
            m_campaignView->refresh();
        _update_status_bar();
        const QString summary = overdueSummary(outcome->first, outcome->second, cancelled, deferred, skipped);
        // A failure stays in view until the next message: it is what the user has to act on.
        if (!summary.isEmpty())
            statusBar()->showMessage(summary, outcome->second.isEmpty() ? 5000 : 0);
        // A disk that ran full cut the catch-up short and may have kept its runs from being recorded: said now, in
        // a box, not left for the next start's history to call an interruption.
        if (m_session->engine()->fullDiskRefusals() != fullDiskBefore)
            MessageBox::critical(this, QStringLiteral("Overdue Campaigns"), overdueDiskFullText(summary));
    });
    m_overdueThread->start();
}

void MainWindow::_wait_for_overdue_sends() {
    if (!m_overdueThread)
        return;
    m_overdueWorker->request_stop();
    m_overdueThread->quit();
    m_overdueThread->wait();
    m_overdueThread->disconnect(this);
    delete m_overdueWorker;
    m_overdueWorker = nullptr;
    m_overdueThread->deleteLater();
    m_overdueThread = nullptr;
    if (m_overdueProgress) {
        m_overdueProgress->close();
        m_overdueProgress->deleteLater();
        m_overdueProgress = nullptr;
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_closed) {
        event->accept();
        return;
    }
    m_closed = true;
    try {
        m_settingsManager->save_window_geometry(this, QStringLiteral("main_window"));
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
    try {
        _stop_scheduler();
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
