// Opens every dialog and page with crowded content at the default 1280x800 screen, in the light theme, in the
// dark theme at 16 pt and in the light theme at 10 pt and at 20 pt, and checks that it fits, that nothing overlaps,
// that no label is cut and that dialogs open at their content's size. Each screen is saved as
// VONNEL_BINARY_DIR/layout_<name>[_dark|_10pt|_20pt].png.
#include "models/campaign.h"
#include "vonnel_paths.h"
#include "models/scheduled_campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "repositories/tag_repository.h"
#include "services/email_sender_protocol.h"
#include "services/rate_limiter.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/segmentation/segment_repository.h"
#include "services/settings_manager.h"
#include "support/csv_files.h"
#include "support/layout_check.h"
#include "support/temp_database.h"
#include "templates/builtin_templates.h"
#include "ui/analytics/analytics_dashboard.h"
#include "ui/analytics/simulate_events_dialog.h"
#include "ui/analytics/sync_events_dialog.h"
#include "ui/campaigns/campaign_content.h"
#include "ui/campaigns/campaign_editor_dialog.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/dialogs/add_subscriber_dialog.h"
#include "ui/dialogs/bulk_tag_dialog.h"
#include "ui/dialogs/bulk_unsubscribe_dialog.h"
#include "ui/dialogs/delete_subscriber_dialog.h"
#include "ui/dialogs/export_subscriber_dialog.h"
#include "ui/dialogs/interrupted_sends_dialog.h"
#include "ui/dialogs/restore_subscriber_dialog.h"
#include "ui/dialogs/tag_edit_dialog.h"
#include "ui/dialogs/template_preview_dialog.h"
#include "ui/help/help_dialog.h"
#include "ui/help/whats_new_dialog.h"
#include "ui/scheduling/schedule_manager_dialog.h"
#include "ui/segmentation/segment_list_view.h"
#include "ui/settings/settings_view.h"
#include "ui/subscriber_list_view.h"
#include "ui/widgets/image_embed_dialog.h"
#include "ui/widgets/image_manager_dialog.h"
#include "ui/wizards/email_config_step.h"
#include "ui/wizards/getting_started_wizard.h"
#include "ui/wizards/import_step.h"
#include "ui/wizards/sender_step.h"
#include "ui/dialogs/csv_export_dialog.h"
#include "ui/dialogs/edit_subscriber_dialog.h"
#include "ui/dialogs/manage_tags_dialog.h"
#include "ui/dialogs/overdue_campaigns_dialog.h"
#include "ui/dialogs/process_unsubscribes_dialog.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/scheduling/campaign_schedule_dialog.h"
#include "ui/segmentation/segment_editor_dialog.h"
#include "ui/wizards/csv_import_wizard.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>
#include <functional>
#include <limits>
#include <map>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

class NullSender : public EmailSenderProtocol {
public:
    SendResult send(const EmailMessage&) override { return SendResult::success_result(S("id")); }
    bool is_subscription_tracking_enabled() override { return false; }
    SendResult send_test_email(const QString&, const QString&, const QString&) override {
        return SendResult::success_result(S("id"));
    }
};

const QString LONG_NAME = S("Broken Windows Winter Fundraising Appeal for the Community Garden Project 2031");

// A database as a busy charity has it: many tags with long names, subscribers, campaigns with long names.
struct Content {
    test::TempDatabase db;
    QTemporaryDir dir;
    std::unique_ptr<Session> session = db.session();
    CampaignScheduler scheduler{*session};
    SegmentRepository segments{*session};
    qint64 subscriberId = 0;
    Campaign campaign;
    QStringList tags;

    Content() {
        TagRepository tagRepo(*session);
        const char* colours[] = {"#8e44ad", "#2980b9", "#27ae60", "#c0392b", "#f39c12", "#16a085"};
        for (int i = 0; i < 18; ++i) {
            const QString name = QStringLiteral("volunteer-group-%1").arg(i);
            tagRepo.create_tag(name, S("Members who signed up at the spring volunteering fair in the old town hall"),
                               S(colours[i % 6]));
            tags << name;
        }
        for (int i = 0; i < 30; ++i) {
            Subscriber s(QStringLiteral("person.with.a.long.address%1@community-garden-example.org").arg(i));
            s.set_name(QStringLiteral("Alexandra Montgomery-Wellington %1").arg(i));
            s.set_consent_given(true);
            s.set_consent_date(DateTime::now());
            s.set_tags(tags.mid(0, 12));
            BaseRepository<Subscriber>(*session).create(s);
            if (i == 0)
                subscriberId = *s.id;
        }
        for (int i = 0; i < 6; ++i) {
            Campaign c(LONG_NAME + QStringLiteral(" %1").arg(i),
                       S("Your garden needs you this winter: join the planting days and the gala"), S("<p>Hello</p>"));
            c.set_from_email(S("news@charity.org"));
            c.set_from_name(S("Charity News"));
            c.set_status(S("draft"));
            BaseRepository<Campaign>(*session).create(c);
            if (i == 0)
                campaign = c;
        }
        session->commit();
    }

    QList<qint64> ids() const {
        QList<qint64> out;
        for (int i = 0; i < 30; ++i)
            out << subscriberId + i;
        return out;
    }
    QStringList emails() const {
        QStringList out;
        for (int i = 0; i < 30; ++i)
            out << QStringLiteral("person.with.a.long.address%1@community-garden-example.org").arg(i);
        return out;
    }
    std::vector<Campaign> campaigns() const {
        return BaseRepository<Campaign>(*session).get_all();
    }
    std::vector<InterruptedSend> interrupted() const {
        std::vector<InterruptedSend> out;
        for (int i = 0; i < 3; ++i) {
            InterruptedSend send;
            send.campaign_id = campaign.id.value_or(0);
            send.campaign_name = LONG_NAME;
            send.was_sending = true;
            send.status = S("failed");
            send.sent = 120;
            send.remaining = 380;
            for (int j = 0; j < 4; ++j)
                send.in_doubt.push_back({j + 1, subscriberId + j, emails()[j], DateTime::now()});
            out.push_back(send);
        }
        return out;
    }

    std::vector<OverdueCampaignsDialog::OverduePair> threeOverdue() const {
        std::vector<OverdueCampaignsDialog::OverduePair> out;
        for (int i = 0; i < 3; ++i) {
            ScheduledCampaign s(100 + i, DateTime::now().addSecs(-3600 * (i + 1)), S("America/New_York"));
            s.id = 10 + i;
            Campaign c(LONG_NAME + QStringLiteral(" %1").arg(i), S("Join us"), S("<p>x</p>"));
            c.id = 100 + i;
            out.emplace_back(s, c);
        }
        return out;
    }
};

using Factory = std::function<std::unique_ptr<QWidget>(Content&)>;

const std::map<QString, Factory>& screens() {
    static const std::map<QString, Factory> all = {
        {S("csv_export"), [](Content& c) { return std::make_unique<CSVExportDialog>(*c.session); }},
        {S("campaign_schedule"),
         [](Content& c) { return std::make_unique<CampaignScheduleDialog>(c.campaign, c.scheduler); }},
        {S("segment_editor"),
         [](Content& c) {
             auto dialog = std::make_unique<SegmentEditorDialog>(c.segments, std::nullopt);
             for (int i = 0; i < 3; ++i)
                 dialog->add_rule_button()->click();
             return std::unique_ptr<QWidget>(std::move(dialog));
         }},
        {S("campaign_list"), [](Content& c) { return std::make_unique<CampaignListView>(*c.session); }},
        {S("edit_subscriber"),
         [](Content& c) {
             auto dialog = std::make_unique<EditSubscriberDialog>(*c.session, c.subscriberId);
             dialog->set_subscriber_data(S("person.with.a.long.address0@community-garden-example.org"),
                                         LONG_NAME, true, DateTime::now(), c.tags.mid(0, 12).join(S(", ")));
             return std::unique_ptr<QWidget>(std::move(dialog));
         }},
        {S("overdue_campaigns"),
         [](Content& c) { return std::make_unique<OverdueCampaignsDialog>(c.threeOverdue()); }},
        {S("send_campaign"),
         [](Content& c) {
             return std::make_unique<SendCampaignDialog>(*c.session, c.campaign, std::make_shared<NullSender>(),
                                                         std::make_shared<RateLimiter>(), std::nullopt);
         }},
        {S("csv_import"), [](Content& c) { return std::make_unique<CSVImportWizard>(*c.session); }},
        {S("csv_import_preview"),
         [](Content& c) {
             QByteArray data = "Email Address,First Name,Last Name,Tags,Notes\n";
             for (int i = 0; i < 8; ++i)
                 data += QStringLiteral("member%1@community-garden-example.org,Alexandra,Montgomery-Wellington,"
                                        "volunteer,Met at the spring fair\n")
                             .arg(i)
                             .toUtf8();
             auto wizard = std::make_unique<CSVImportWizard>(
                 *c.session, nullptr, test::writeFile(c.dir, S("members.csv"), data));
             QTest::qWait(300); // the file loads shortly after the wizard is built
             return std::unique_ptr<QWidget>(std::move(wizard));
         }},
        {S("manage_tags"), [](Content& c) { return std::make_unique<ManageTagsDialog>(*c.session); }},
        {S("process_unsubscribes"), [](Content&) { return std::make_unique<ProcessUnsubscribesDialog>(); }},
        {S("add_subscriber"), [](Content& c) { return std::make_unique<AddSubscriberDialog>(*c.session); }},
        {S("delete_subscriber"),
         [](Content& c) { return std::make_unique<DeleteSubscriberDialog>(c.ids(), c.emails(), nullptr, true); }},
        {S("restore_subscriber"),
         [](Content& c) { return std::make_unique<RestoreSubscriberDialog>(c.ids(), c.emails()); }},
        {S("tag_edit"), [](Content&) { return std::make_unique<TagEditDialog>(); }},
        {S("bulk_tag"), [](Content& c) { return std::make_unique<BulkTagDialog>(c.ids()); }},
        {S("bulk_unsubscribe"), [](Content& c) { return std::make_unique<BulkUnsubscribeDialog>(c.ids()); }},
        {S("export_subscriber"), [](Content&) { return std::make_unique<ExportSubscriberDialog>(12, 340, 12500); }},
        {S("interrupted_sends"),
         [](Content& c) { return std::make_unique<InterruptedSendsDialog>(c.interrupted()); }},
        {S("schedule_manager"),
         [](Content& c) { return std::make_unique<ScheduleManagerDialog>(c.scheduler, *c.session); }},
        {S("campaign_editor"),
         [](Content& c) { return std::make_unique<CampaignEditorDialog>(*c.session, c.campaign); }},
        {S("campaign_editor_content"),
         [](Content& c) {
             // Written from a template: its content fields, an image field's buttons among them, are shown.
             Campaign campaign = c.campaign;
             campaign.set_content_data(write_content_data(
                 {S("Newsletter - Classic"),
                  {{S("headline"), S("Bring your bike to the atelier early on Saturday for the spring repair day")},
                   {S("main_content"), S("<p>Bring your bike to the atelier early: the repair benches open at "
                                         "nine and the first twenty riders get a free tune-up.</p>")}}}));
             return std::make_unique<CampaignEditorDialog>(*c.session, campaign);
         }},
        {S("campaign_editor_templates"),
         [](Content& c) {
             auto dialog = std::make_unique<CampaignEditorDialog>(*c.session, c.campaign);
             dialog->tabs()->setCurrentIndex(0);
             return std::unique_ptr<QWidget>(std::move(dialog));
         }},
        {S("template_preview"),
         [](Content&) { return std::make_unique<TemplatePreviewDialog>(builtin_templates().front()); }},
        {S("image_manager"),
         [](Content&) { return std::make_unique<ImageManagerDialog>(S("<p>No pictures yet</p>")); }},
        {S("image_embed"), [](Content&) { return std::make_unique<ImageEmbedDialog>(); }},
        {S("sync_events"),
         [](Content& c) { return std::make_unique<SyncEventsDialog>(*c.session, c.campaigns()); }},
        {S("simulate_events"),
         [](Content& c) { return std::make_unique<SimulateEventsDialog>(*c.session, c.campaigns()); }},
        {S("help"), [](Content&) { return std::make_unique<HelpDialog>(); }},
        {S("whats_new"), [](Content&) { return std::make_unique<WhatsNewDialog>(); }},
        {S("getting_started"), [](Content&) { return std::make_unique<GettingStartedWizard>(get_settings_manager()); }},
        {S("getting_started_import"),
         [](Content& c) {
             // The import step once a file is chosen on it: its facts and verdict appear under the choice.
             QFile::remove(GettingStartedWizard::progress_file_path());
             auto wizard = std::make_unique<GettingStartedWizard>(get_settings_manager());
             auto* email = static_cast<EmailConfigStep*>(wizard->step(2));
             email->provider_choice()->setCurrentText(EmailConfigStep::CHOICE_SMTP);
             email->host_field()->setText(S("mail.example.org"));
             email->port_field()->setText(S("587"));
             auto* sender = static_cast<SenderStep*>(wizard->step(3));
             sender->name_field()->setText(S("News Team"));
             sender->email_field()->setText(S("news@example.org"));
             auto* import = static_cast<ImportStep*>(wizard->step(4));
             import->import_option()->setChecked(true);
             for (int guard = 0; wizard->current_index() < 4 && guard < 6; ++guard)
                 wizard->next_button()->click();
             // Chosen once the page is on screen, as the user does.
             const QString file = test::writeFile(c.dir, S("people.csv"),
                                                  "email,first_name,last_name,consent\na@example.org,A,B,yes\n");
             QTimer::singleShot(0, import, [import, file] { import->choose_file(file); });
             return std::unique_ptr<QWidget>(std::move(wizard));
         }},
        {S("segment_list"), [](Content& c) { return std::make_unique<SegmentListView>(*c.session); }},
        {S("subscriber_list"), [](Content&) { return std::make_unique<SubscriberListView>(); }},
        {S("analytics"), [](Content& c) { return std::make_unique<AnalyticsDashboard>(*c.session); }},
        {S("settings"), [](Content&) { return std::make_unique<SettingsView>(); }},
    };
    return all;
}

// The screen built over content; a page fills the main window's page area, what is left of 1280x800 beside the
// navigation.
std::unique_ptr<QWidget> openScreen(const QString& screen, Content& content) {
    std::unique_ptr<QWidget> window = screens().at(screen)(content);
    if (!qobject_cast<QDialog*>(window.get()))
        window->resize(1080, 720);
    return window;
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        SettingsManager* s = get_settings_manager();
        s->set_email_provider(S("smtp"));
        s->set_unsubscribe_method(S("mailto"));
        s->set_unsubscribe_email(S("leave@charity.org"));
    }

    void every_screen_fits_without_overlap_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<test::ScreenLook>("look");
        for (const auto& [name, factory] : screens())
            test::add_theme_rows_for(name, name);
    }

    void every_screen_fits_without_overlap() {
        QFETCH(QString, screen);
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        std::unique_ptr<QWidget> window = openScreen(screen, content);
        const QStringList problems =
            test::show_check_and_save(window.get(), QStringLiteral("layout_%1%2").arg(screen, theme.suffix()));
        QVERIFY2(test::fits_default_screen(window.get()),
                 qPrintable(QStringLiteral("%1x%2").arg(window->frameGeometry().width()).arg(
                     window->frameGeometry().height())));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));

        // Shrunk as far as the window lets itself be, everything still fits, whole and apart.
        if (window->isWindow() && qobject_cast<QDialog*>(window.get())) {
            window->resize(window->minimumSize());
            test::settle_layouts();
            const QStringList shrunk = test::layout_problems(window.get());
            test::save_screenshot(window.get(), QStringLiteral("layout_%1%2_smallest").arg(screen, theme.suffix()));
            QVERIFY2(shrunk.isEmpty(), qPrintable(S("at the smallest size: ") + shrunk.join(S("\n"))));
        }
    }

    // Every choice that changes what a window holds (a recurrence, a provider card, a tab, a wizard's step) keeps
    // it inside the screen with its buttons whole, and the first choice made again brings back its size; nothing in
    // it scrolls sideways while the screen has room.
    void every_choice_keeps_the_window_on_the_screen_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<test::ScreenLook>("look");
        for (const QString& screen : {S("campaign_schedule"), S("send_campaign"), S("csv_export"), S("campaign_editor"),
                                      S("getting_started"), S("settings")})
            test::add_theme_rows_for(screen, screen);
    }
    void every_choice_keeps_the_window_on_the_screen() {
        QFETCH(QString, screen);
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        std::unique_ptr<QWidget> window = openScreen(screen, content);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        test::settle_layouts();
        QStringList problems = test::sideways_scroll_problems(window.get());
        problems << test::choice_problems(window.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
    }

    // At the program's default font (16 pt) and the system's, on a 1280x800 screen, these dialogs show every group
    // without scrolling: their choices are not left below the fold of a scroll box.
    void every_choice_in_view_at_the_default_font_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<test::ScreenLook>("look");
        for (const QString& screen : {S("csv_export"), S("campaign_schedule")}) {
            QTest::newRow(qPrintable(screen)) << screen << test::ScreenLook::Light;
            QTest::newRow(qPrintable(screen + S("_16pt"))) << screen << test::ScreenLook::DarkLarge;
        }
    }
    void every_choice_in_view_at_the_default_font() {
        QFETCH(QString, screen);
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        std::unique_ptr<QWidget> window = screens().at(screen)(content);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        test::settle_layouts();
        const auto allInView = [&](const QString& state) {
            for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
                if (!area->isVisible())
                    continue;
                for (QGroupBox* group : area->widget()->findChildren<QGroupBox*>()) {
                    if (!group->isVisible())
                        continue;
                    const QRect inView(group->mapTo(area->viewport(), QPoint(0, 0)), group->size());
                    if (!area->viewport()->rect().contains(inView))
                        return S("%1%2 ends %3 px below the fold of a %4 px high window")
                            .arg(group->title(), state)
                            .arg(inView.bottom() - area->viewport()->rect().bottom())
                            .arg(window->height());
                }
            }
            return QString();
        };
        QString problem = allInView(QString());
        // Each recurrence shows its own choices.
        for (QGroupBox* group : window->findChildren<QGroupBox*>())
            if (group->title() == S("Recurrence"))
                for (QRadioButton* choice : group->findChildren<QRadioButton*>()) {
                    if (!problem.isEmpty())
                        break;
                    choice->click();
                    QTest::qWait(50); // the dialog resizes on its next turn of the event loop
                    test::settle_layouts();
                    problem = allInView(S(" (%1)").arg(choice->text()));
                }
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Every column is in view where the other columns leave name and subject at least the shorter of their titles
    // ("Subject"): name and subject share that room, shortened as needed, and the others keep to their titles and
    // cells; a page 1054 px wide is what a 1280 px window leaves it at 16 pt. Only where the room is shorter (20 pt
    // titles alone nearly fill the page) do name and subject take their titles' widths and the table scrolls
    // sideways.
    // Every column shows its title and the texts of the rows in view whole: on one line where the table has room
    // (name and subject taking what is left), wrapped where it has not, and only below a column's title or longest
    // word does the table scroll sideways. Rows scrolled into view are fitted as they come.
    void campaign_table_shows_every_column_whole_data() { test::add_theme_rows(); }
    void campaign_table_shows_every_column_whole() {
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        CampaignListView view(*content.session);
        view.resize(1080, 720);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* table = view.findChild<QTableView*>();
        QVERIFY(table);
        QHeaderView* header = table->horizontalHeader();
        const QFontMetrics metrics(table->font());
        const auto sizes = [&] {
            QStringList out;
            for (int column = 0; column < header->count(); ++column)
                out << QStringLiteral("%1=%2")
                           .arg(table->model()->headerData(column, Qt::Horizontal).toString())
                           .arg(header->sectionSize(column));
            return out.join(S(", "));
        };
        const auto check = [&]() -> QString {
            int least = 0;
            int whole = 0;
            bool oneLine = true;
            for (int column = 0; column < header->count(); ++column) {
                int longestWord = 0;
                int longestText = 0;
                for (int row = 0; row < table->model()->rowCount(); ++row) {
                    const QModelIndex index = table->model()->index(row, column);
                    // The rows on screen: those scrolled to are fitted as they come into view.
                    if (!table->viewport()->rect().intersects(table->visualRect(index)))
                        continue;
                    const QString text = index.data().toString();
                    longestText = std::max(longestText, metrics.horizontalAdvance(text));
                    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                        longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
                    const QRect cell = table->visualRect(index);
                    // The cell's text margins: three pixels a side.
                    const QRect needed = metrics.boundingRect(QRect(0, 0, cell.width() - 6, 10000),
                                                              Qt::TextWordWrap, text);
                    if (needed.height() > cell.height())
                        return QStringLiteral("row %1 column %2 is cut: %3").arg(row).arg(column).arg(sizes());
                    oneLine = oneLine && needed.height() <= metrics.height();
                }
                const int columnLeast = std::max(header->sectionSizeHint(column), longestWord);
                if (header->sectionSize(column) < columnLeast)
                    return QStringLiteral("column %1 is narrower than its title or a word: %2").arg(column).arg(sizes());
                least += columnLeast;
                whole += std::max(columnLeast, longestText + 2 * metrics.averageCharWidth() + 8);
            }
            const int room = table->viewport()->width();
            if (least <= room && header->length() != room)
                return QStringLiteral("the columns do not fill the %1 wide table: %2").arg(room).arg(sizes());
            if (least <= room && table->horizontalScrollBar()->maximum() > 0)
                return QStringLiteral("scrolls sideways with room: ") + sizes();
            if (least > room && table->horizontalScrollBar()->maximum() <= 0)
                return QStringLiteral("cut columns, no sideways scrolling: ") + sizes();
            if (whole <= room && !oneLine)
                return QStringLiteral("texts wrap though the %1 wide table has room for them whole: ").arg(room) +
                       sizes();
            return QString();
        };
        QCOMPARE(check(), QString());
        for (const int width : {1054, 560, 1080}) {
            view.resize(width, 720);
            QCoreApplication::processEvents();
            QCOMPARE(check(), QString());
        }
        view.resize(560, 720);
        table->scrollToBottom();
        QCoreApplication::processEvents();
        QCOMPARE(check(), QString());
    }
};

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
