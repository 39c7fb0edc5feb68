// Opens every dialog and page with crowded content at the default 1280x800 screen, in the light theme, in the
// dark theme at 16 pt and in the light theme at 10 pt and at 20 pt, and checks that it fits, that nothing overlaps,
// that no label is cut and that dialogs open at their content's size. Each screen is saved as
// VONNEL_BINARY_DIR/layout_<name>[_dark|_10pt|_20pt].png.
#include "models/campaign.h"
#include "models/scheduled_campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "repositories/tag_repository.h"
#include "services/email_sender_protocol.h"
#include "services/rate_limiter.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/segmentation/segment_create_request.h"
#include "services/segmentation/segment_repository.h"
#include "services/settings_manager.h"
#include "support/csv_files.h"
#include "support/focus_check.h"
#include "support/layout_check.h"
#include "support/table_check.h"
#include "support/temp_database.h"
#include "templates/builtin_templates.h"
#include "ui/analytics/analytics_dashboard.h"
#include "ui/analytics/simulate_events_dialog.h"
#include "ui/analytics/sync_events_dialog.h"
#include "ui/campaigns/campaign_content.h"
#include "ui/campaigns/campaign_editor_dialog.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/dialogs/add_subscriber_dialog.h"
#include "ui/dialogs/bulk_tag_dialog.h"
#include "ui/dialogs/bulk_unsubscribe_dialog.h"
#include "ui/dialogs/csv_export_dialog.h"
#include "ui/dialogs/delete_subscriber_dialog.h"
#include "ui/dialogs/edit_subscriber_dialog.h"
#include "ui/dialogs/export_subscriber_dialog.h"
#include "ui/dialogs/interrupted_sends_dialog.h"
#include "ui/dialogs/manage_tags_dialog.h"
#include "ui/dialogs/overdue_campaigns_dialog.h"
#include "ui/dialogs/process_unsubscribes_dialog.h"
#include "ui/dialogs/restore_subscriber_dialog.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/dialogs/tag_edit_dialog.h"
#include "ui/dialogs/template_preview_dialog.h"
#include "ui/help/help_dialog.h"
#include "ui/help/whats_new_dialog.h"
#include "ui/main_window.h"
#include "ui/scheduling/campaign_schedule_dialog.h"
#include "ui/scheduling/schedule_manager_dialog.h"
#include "ui/segmentation/segment_editor_dialog.h"
#include "ui/segmentation/segment_list_view.h"
#include "ui/settings/settings_view.h"
#include "ui/subscriber_list_view.h"
#include "ui/widgets/image_embed_dialog.h"
#include "ui/widgets/image_manager_dialog.h"
#include "ui/widgets/template_gallery_widget.h"
#include "ui/wizards/csv_import_wizard.h"
#include "ui/wizards/email_config_step.h"
#include "ui/wizards/file_selection_step.h"
#include "ui/wizards/getting_started_wizard.h"
#include "ui/wizards/import_step.h"
#include "ui/wizards/sender_step.h"
#include "vonnel_paths.h"

#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QtTest>
#include <functional>
#include <limits>
#include <map>

using namespace vonnel;

namespace {

// Turns a UTF-8 literal into a QString. The names of screens, object names and expected texts go
// through it, so both sides of a comparison are converted in the same way.
QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Stands in for a mail service where the send dialogs ask for a sender. Each message is reported
// as sent with the same id, "id", and nothing leaves the process.
class NullSender : public EmailSenderProtocol {
public:
    SendResult send(const EmailMessage&) override { return SendResult::success_result(S("id")); }
    bool is_subscription_tracking_enabled() override { return false; }
    SendResult send_test_email(const QString&, const QString&, const QString&) override {
        return SendResult::success_result(S("id"));
    }
};

// Shared by the campaigns, the interrupted and overdue sends and the name typed into the
// subscriber dialog. Campaigns get a number after it, so two of them differ only in their last
// character, which is the first thing a cut label loses.
const QString LONG_NAME = S("Broken Windows Winter Fundraising Appeal for the Community Garden Project 2031");

// A database as a busy charity has it: many tags with long names, subscribers, campaigns with long names.
struct Content {
    // The order of these members matters. The session is opened from db, and the scheduler and the
    // segment repository hold references to the session. Members are built from top to bottom and
    // destroyed from bottom to top, so moving db or session below their users would leave those
    // references without an object.
    test::TempDatabase db;
    QTemporaryDir dir;
    std::unique_ptr<Session> session = db.session();
    CampaignScheduler scheduler{*session};
    SegmentRepository segments{*session};
    // Id of the first subscriber created; ids(), interrupted() and the edit dialog count from it
    // or use it.
    qint64 subscriberId = 0;
    // Copy of the first campaign, taken after it was stored, so that it carries what the
    // repository wrote into it. Factories that need other content change a copy of their own.
    Campaign campaign;
    QStringList tags;

    // Fills the database through the one session and commits once at the end. Tags come first
    // because the subscribers take their names from the list that the first loop builds.
    Content() {
        TagRepository tagRepo(*session);
        // The six colours are dealt out in turn by i % 6: tag 7 gets index 1, "#2980b9". With 18
        // tags each colour is used three times.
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
            // Each subscriber gets the first twelve of the eighteen tags, volunteer-group-0 to
            // volunteer-group-11. The last six exist without a subscriber, so a tag list shows
            // both crowded tags and unused ones.
            s.set_tags(tags.mid(0, 12));
            BaseRepository<Subscriber>(*session).create(s);
            // The id is read back from s after create, so this relies on the repository writing
            // the new id into the object it was handed. Reading it before the call would
            // dereference an empty optional.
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
        // A segment named at length: its name must not set how wide a window is.
        segments.create(SegmentCreateRequest{
            S("Volunteers of the spring fair in the old town hall who gave to the winter gala and the garden")});
        // Ends the transaction. Until then another connection to the same database would not see
        // these rows, and windows such as the main window are built without being handed this
        // session.
        session->commit();
    }

    // Counts thirty ids up from the first one instead of reading the rows. This holds because the
    // constructor inserts the subscribers one after another into a fresh table; an insert of
    // another subscriber between them, or a deletion, would make the list point at the wrong rows.
    QList<qint64> ids() const {
        QList<qint64> out;
        for (int i = 0; i < 30; ++i)
            out << subscriberId + i;
        return out;
    }
    // Builds the addresses from the same pattern as the constructor and in the same order, so
    // emails()[i] belongs to ids()[i]. The pattern and the count of thirty have to be changed in
    // both places together.
    QStringList emails() const {
        QStringList out;
        for (int i = 0; i < 30; ++i)
            out << QStringLiteral("person.with.a.long.address%1@community-garden-example.org").arg(i);
        return out;
    }
    // Reads the stored campaigns anew at each call, so changes made through the session are
    // included, unlike in the copy kept in campaign.
    std::vector<Campaign> campaigns() const { return BaseRepository<Campaign>(*session).get_all(); }
    // Makes three interrupted sends in memory, without storing them. They share one campaign and
    // the same counts, 120 sent and 380 remaining, and each lists four recipients in doubt. Only
    // the first recipient of the first send has the very long address, so a list is tested with
    // one outsize entry among ordinary ones.
    std::vector<InterruptedSend> interrupted() const {
        std::vector<InterruptedSend> out;
        for (int i = 0; i < 3; ++i) {
            InterruptedSend send;
            // Zero would stand for a campaign without an id. The constructor stores the campaign
            // before copying it, so the stored id is what is used here.
            send.campaign_id = campaign.id.value_or(0);
            send.campaign_name = LONG_NAME;
            send.was_sending = true;
            send.status = S("failed");
            send.sent = 120;
            send.remaining = 380;
            for (int j = 0; j < 4; ++j)
                send.in_doubt.push_back({j + 1, subscriberId + j,
                                         // One address of a hundred characters, as real lists hold.
                                         i == 0 && j == 0 ? QStringLiteral("membership.secretary.and.treasurer."
                                                                           "of.the.community.garden.association@"
                                                                           "mail.example-nonprofit.org")
                                                          : emails()[j],
                                         DateTime::now()});
            out.push_back(send);
        }
        return out;
    }

    // Builds three overdue schedules paired with their campaigns, in memory only. For i = 2 the
    // schedule has id 12, belongs to campaign 102 and was due 10800 seconds, three hours, ago. The
    // ids are set by hand because nothing is stored that would assign them.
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

// Finds a button by its exact text, so a mnemonic's ampersand would count as part of it.
// isVisibleTo asks whether the button would show once the window does, which also works before the
// window is shown and passes over buttons on hidden pages. The result is null when no button
// matches.
QPushButton* buttonNamed(QWidget* window, const QString& text) {
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text() == text && button->isVisibleTo(window))
            return button;
    return nullptr;
}

// An import file whose consent cells and dates cannot be read, each a long value: the result page lists them.
QString unreadableImport(Content& c) {
    // The addresses are well formed; only the other two columns are free text. Since arg()
    // replaces each occurrence of the lowest marker, one number goes into all three places of a
    // row: row 3 reads member3, stand 3 and gala 3. With fourteen rows, the result page has long
    // lists to hold.
    QByteArray data = "email,consent,consent_date\n";
    for (int i = 0; i < 14; ++i)
        data += QStringLiteral("member%1@community-garden-example.org,agreed at the spring fair stand %1,"
                               "the second Saturday of the month after the gala %1\n")
                    .arg(i)
                    .toUtf8();
    return test::writeFile(c.dir, S("unreadable.csv"), data);
}

// Takes the import wizard from its first page through the import to its result page.
bool importToTheEnd(QWidget* wizard) {
    // Two clicks on Next are made, each after waiting up to five seconds for the button to be
    // enabled. qWaitFor keeps the event loop running, so the file can load meanwhile. A button
    // that is missing or stays disabled ends the walk with false, and the caller decides what that
    // means.
    for (int step = 0; step < 2; ++step) {
        auto* next = wizard->findChild<QPushButton*>(S("nextButton"));
        if (!next || !QTest::qWaitFor([next] { return next->isEnabled(); }, 5000))
            return false;
        next->click();
    }
    auto* title = wizard->findChild<QLabel*>(S("titleLabel"));
    // The end of the import is recognised by the title no longer being this text, not by the text
    // of the result page. The literal must therefore stay equal to the wizard's title during the
    // import; with another wording the wait would end at once, before the import has finished.
    return title && QTest::qWaitFor([title] { return title->text() != S("Importing Subscribers"); }, 30000);
}

// Maps a screen's name to a factory that builds it without showing it. The tests of fit, keyboard
// and F1 walk this map, so a new entry gets rows there without further work, but a dialog also
// needs its section listed in the F1 test. The window may refer to the Content it was built from,
// so the caller declares the Content first and lets it outlive the window.
const std::map<QString, Factory>& screens() {
    static const std::map<QString, Factory> all = {
        {S("csv_export"), [](Content& c) { return std::make_unique<CSVExportDialog>(*c.session); }},
        {S("campaign_schedule"),
         [](Content& c) { return std::make_unique<CampaignScheduleDialog>(c.campaign, c.scheduler); }},
        {S("segment_editor"),
         [](Content& c) {
             // Clicks the dialog's own button three times, so the rules arrive in the way a user
             // adds them, with the layout work that goes with it.
             auto dialog = std::make_unique<SegmentEditorDialog>(c.segments, std::nullopt);
             for (int i = 0; i < 3; ++i)
                 dialog->add_rule_button()->click();
             return std::unique_ptr<QWidget>(std::move(dialog));
         }},
        {S("campaign_list"), [](Content& c) { return std::make_unique<CampaignListView>(*c.session); }},
        {S("edit_subscriber"),
         [](Content& c) {
             // The fields are filled over the stored values: LONG_NAME is longer than the
             // subscriber's name in the database, and the twelve tags are joined into one long
             // text.
             auto dialog = std::make_unique<EditSubscriberDialog>(*c.session, c.subscriberId);
             dialog->set_subscriber_data(S("person.with.a.long.address0@community-garden-example.org"), LONG_NAME, true,
                                         DateTime::now(), c.tags.mid(0, 12).join(S(", ")));
             return std::unique_ptr<QWidget>(std::move(dialog));
         }},
        {S("overdue_campaigns"), [](Content& c) { return std::make_unique<OverdueCampaignsDialog>(c.threeOverdue()); }},
        {S("send_campaign"),
         [](Content& c) {
             // The sender is the null one, so the dialog can be clicked through without mail going
             // out.
             return std::make_unique<SendCampaignDialog>(*c.session, c.campaign, std::make_shared<NullSender>(),
                                                         std::make_shared<RateLimiter>(), std::nullopt);
         }},
        {S("send_campaign_quota"),
         [](Content& c) {
             // Fewer sends left today than recipients: the quota warning ends the summary.
             return std::make_unique<SendCampaignDialog>(*c.session, c.campaign, std::make_shared<NullSender>(),
                                                         std::make_shared<RateLimiter>(10), std::nullopt);
         }},
        {S("send_failed"),
         [](Content& c) {
             // The nullptr is only there to reach the last argument, the scope, which makes this
             // the dialog for failed recipients instead of the usual one.
             return std::make_unique<SendCampaignDialog>(*c.session, c.campaign, std::make_shared<NullSender>(),
                                                         std::make_shared<RateLimiter>(), std::nullopt, nullptr,
                                                         SendCampaignDialog::Scope::FAILED_ONLY);
         }},
        {S("csv_import"), [](Content& c) { return std::make_unique<CSVImportWizard>(*c.session); }},
        {S("csv_import_preview"),
         [](Content& c) {
             // The headings are written as people write them, with capitals and spaces, and there
             // is no consent column. Eight rows give the preview table something to show.
             QByteArray data = "Email Address,First Name,Last Name,Tags,Notes\n";
             for (int i = 0; i < 8; ++i)
                 data += QStringLiteral("member%1@community-garden-example.org,Alexandra,Montgomery-Wellington,"
                                        "volunteer,Met at the spring fair\n")
                             .arg(i)
                             .toUtf8();
             // The file is written into the Content's temporary directory and so exists as long as
             // the Content does, which covers loading that goes on after this factory returns.
             auto wizard =
                 std::make_unique<CSVImportWizard>(*c.session, nullptr, test::writeFile(c.dir, S("members.csv"), data));
             // The file loads shortly after the wizard is built: the page is checked once it has.
             auto* step = wizard->findChild<FileSelectionStep*>();
             auto* path = wizard->findChild<QLineEdit*>(S("pathEdit"));
             // Both conditions are needed: before loading has begun is_loading() is false as well,
             // so the path field must have been filled first. A timeout only prints a warning,
             // because QVERIFY returns without a value and cannot be used in a function that
             // returns a window. The screen is then checked as it is.
             if (!QTest::qWaitFor([step, path] { return !path->text().isEmpty() && !step->is_loading(); }, 20000))
                 qWarning("the file did not load");
             return std::unique_ptr<QWidget>(std::move(wizard));
         }},
        {S("manage_tags"), [](Content& c) { return std::make_unique<ManageTagsDialog>(*c.session); }},
        {S("process_unsubscribes"), [](Content&) { return std::make_unique<ProcessUnsubscribesDialog>(); }},
        {S("process_unsubscribes_extracted"),
         [](Content& c) {
             // Addresses pasted and extracted: the review list holds them, ticked.
             auto dialog = std::make_unique<ProcessUnsubscribesDialog>();
             // Seven addresses, one to a line, go into the input before the extract button is
             // clicked; clicked on an empty input, it would have nothing to list.
             dialog->findChild<QPlainTextEdit*>(S("inputEdit"))->setPlainText(c.emails().mid(0, 7).join(S("\n")));
             dialog->findChild<QPushButton*>(S("extractButton"))->click();
             return std::unique_ptr<QWidget>(std::move(dialog));
         }},
        {S("add_subscriber"), [](Content& c) { return std::make_unique<AddSubscriberDialog>(*c.session); }},
        {S("delete_subscriber"),
         [](Content& c) { return std::make_unique<DeleteSubscriberDialog>(c.ids(), c.emails(), nullptr, true); }},
        {S("restore_subscriber"),
         [](Content& c) { return std::make_unique<RestoreSubscriberDialog>(c.ids(), c.emails()); }},
        {S("tag_edit"), [](Content&) { return std::make_unique<TagEditDialog>(); }},
        {S("bulk_tag"), [](Content& c) { return std::make_unique<BulkTagDialog>(c.ids()); }},
        {S("bulk_unsubscribe"), [](Content& c) { return std::make_unique<BulkUnsubscribeDialog>(c.ids()); }},
        {S("export_subscriber"), [](Content&) { return std::make_unique<ExportSubscriberDialog>(12, 340, 12500); }},
        {S("interrupted_sends"), [](Content& c) { return std::make_unique<InterruptedSendsDialog>(c.interrupted()); }},
        {S("schedule_manager"),
         [](Content& c) { return std::make_unique<ScheduleManagerDialog>(c.scheduler, *c.session); }},
        {S("campaign_editor"),
         [](Content& c) { return std::make_unique<CampaignEditorDialog>(*c.session, c.campaign); }},
        {S("campaign_editor_content"),
         [](Content& c) {
             // Written from a template: its content fields, an image field's buttons among them, are shown.
             Campaign campaign = c.campaign;
             // Changes the local copy only, so the Content's campaign keeps its plain body. The
             // template is named by its title and the field values by their keys; both must match
             // the built-in template for its fields to be filled.
             campaign.set_content_data(write_content_data(
                 {S("Newsletter - Classic"),
                  {{S("headline"), S("Bring your bike to the atelier early on Saturday for the spring repair day")},
                   {S("main_content"), S("<p>Bring your bike to the atelier early: the repair benches open at "
                                         "nine and the first twenty riders get a free tune-up.</p>")}}}));
             return std::make_unique<CampaignEditorDialog>(*c.session, campaign);
         }},
        {S("campaign_editor_templates"),
         [](Content& c) {
             // Tab 0 is the one that holds the template gallery; the test of the gallery's room
             // looks for the cards on the same tab.
             auto dialog = std::make_unique<CampaignEditorDialog>(*c.session, c.campaign);
             dialog->tabs()->setCurrentIndex(0);
             return std::unique_ptr<QWidget>(std::move(dialog));
         }},
        {S("template_preview"),
         [](Content&) { return std::make_unique<TemplatePreviewDialog>(builtin_templates().front()); }},
        {S("image_manager"),
         [](Content&) { return std::make_unique<ImageManagerDialog>(S("<p>No pictures yet</p>")); }},
        {S("image_embed"), [](Content&) { return std::make_unique<ImageEmbedDialog>(); }},
        {S("sync_events"), [](Content& c) { return std::make_unique<SyncEventsDialog>(*c.session, c.campaigns()); }},
        {S("simulate_events"),
         [](Content& c) { return std::make_unique<SimulateEventsDialog>(*c.session, c.campaigns()); }},
        {S("help"), [](Content&) { return std::make_unique<HelpDialog>(); }},
        {S("whats_new"), [](Content&) { return std::make_unique<WhatsNewDialog>(); }},
        {S("getting_started"), [](Content&) { return std::make_unique<GettingStartedWizard>(get_settings_manager()); }},
        {S("getting_started_import"),
         [](Content& c) {
             // The import step once a file is chosen on it: its facts and verdict appear under the choice.
             QFile::remove(GettingStartedWizard::progress_file_path());
             // Built only after the progress file has been removed, so that a wizard opened by an
             // earlier row cannot leave this one a state to take up.
             auto wizard = std::make_unique<GettingStartedWizard>(get_settings_manager());
             // The casts rely on the order of the wizard's steps: 2 is the mail settings, 3 the
             // sender and 4 the import. static_cast does not check this, so when a step is
             // inserted or moved these numbers have to follow, and so does the 4 in the loop
             // below.
             auto* email = static_cast<EmailConfigStep*>(wizard->step(2));
             email->provider_choice()->setCurrentText(EmailConfigStep::CHOICE_SMTP);
             email->host_field()->setText(S("mail.example.org"));
             email->port_field()->setText(S("587"));
             auto* sender = static_cast<SenderStep*>(wizard->step(3));
             sender->name_field()->setText(S("News Team"));
             sender->email_field()->setText(S("news@example.org"));
             auto* import = static_cast<ImportStep*>(wizard->step(4));
             import->import_option()->setChecked(true);
             // Clicks Next until the import step, index 4, is reached. The guard allows six clicks
             // at most: from index 0 four are enough, and a step that refuses to be left ends the
             // loop instead of hanging it. The fields above are filled beforehand so that the
             // steps have what they ask for.
             for (int guard = 0; wizard->current_index() < 4 && guard < 6; ++guard)
                 wizard->next_button()->click();
             // Chosen once the page is on screen, as the user does; its verdict is in before the page is checked.
             const QString file =
                 test::writeFile(c.dir, S("people.csv"), "email,first_name,last_name,consent\na@example.org,A,B,yes\n");
             // A zero timer fires when the event loop next runs, which is after this factory has
             // returned and the test has shown the window. The import step is the timer's context,
             // so the call is dropped if the step is destroyed first. The path is captured by
             // value because the local variable is gone by then. A failing QVERIFY here marks the
             // test as failed but leaves only the lambda.
             QTimer::singleShot(0, import, [import, file] {
                 import->choose_file(file);
                 QVERIFY(QTest::qWaitFor([import] { return !import->is_loading(); }, 20000));
             });
             return std::unique_ptr<QWidget>(std::move(wizard));
         }},
        {S("segment_list"), [](Content& c) { return std::make_unique<SegmentListView>(*c.session); }},
        {S("subscriber_list"), [](Content&) { return std::make_unique<SubscriberListView>(); }},
        {S("analytics"), [](Content& c) { return std::make_unique<AnalyticsDashboard>(*c.session); }},
        {S("settings"), [](Content&) { return std::make_unique<SettingsView>(); }},
    };
    return all;
}

// The main window's pages, in the order of its navigation.
const char* const PAGE_NAMES[] = {"subscribers", "campaigns", "segments", "analytics", "settings"};

// The screen built over content; a page fills the main window's page area, what is left of 1280x800 beside the
// navigation.
std::unique_ptr<QWidget> openScreen(const QString& screen, Content& content) {
    // at() throws for a name that is not in the map, so a misspelt screen ends the test instead of
    // adding an empty entry. The size is set only for pages; a dialog keeps the size it chose
    // itself, since that size is part of what is tested. The window is returned unshown.
    std::unique_ptr<QWidget> window = screens().at(screen)(content);
    if (!qobject_cast<QDialog*>(window.get()))
        window->resize(1080, 720);
    return window;
}

} // namespace

// Each test is a pair of slots: the one ending in _data makes the rows and the other runs once for
// each of them. The tests build their objects in the order theme, Content, window, so the window
// is created under its look and destroyed first, then its data, then the theme. Rows thus start
// from a database of their own.
class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Run under each sans-serif font of the desktops (the CTest entries choose it).
        const QString font = test::test_font_problem();
        QVERIFY2(font.isEmpty(), qPrintable(font));
        // These settings are made once, before any window is built, and later tests read them
        // through the same settings manager. If this slot fails, Qt Test runs none of the tests.
        SettingsManager* s = get_settings_manager();
        s->set_email_provider(S("smtp"));
        s->set_unsubscribe_method(S("mailto"));
        s->set_unsubscribe_email(S("leave@charity.org"));
    }

    void every_screen_fits_without_overlap_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<test::ScreenLook>("look");
        // Passes the name twice: once as the label of the rows and once as the value of the screen
        // column. The look column is filled by the helper, one row for each look.
        for (const auto& [name, factory] : screens())
            test::add_theme_rows_for(name, name);
    }

    void every_screen_fits_without_overlap() {
        QFETCH(QString, screen);
        QFETCH(test::ScreenLook, look);
        // Set before the window is built, because widgets measure themselves with the font and
        // style in force when they are created and shown.
        test::ScreenTheme theme(look);
        Content content;
        std::unique_ptr<QWidget> window = openScreen(screen, content);
        // The window is shown, checked and saved as a picture before the first verification, so a
        // screen that fails still leaves its image. The problems are held back until the size has
        // been verified, since a window larger than the screen explains many of them.
        const QStringList problems =
            test::show_check_and_save(window.get(), QStringLiteral("layout_%1%2").arg(screen, theme.suffix()));
        // frameGeometry includes the title bar and borders, which have to fit on the screen too;
        // size() would leave them out.
        QVERIFY2(
            test::fits_default_screen(window.get()),
            qPrintable(
                QStringLiteral("%1x%2").arg(window->frameGeometry().width()).arg(window->frameGeometry().height())));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
        const QStringList nested = test::nested_scroll_problems(window.get());
        QVERIFY2(nested.isEmpty(), qPrintable(nested.join(S("\n"))));
        // Every scrolling body opens at its start: what the window is about first.
        for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>())
            if (area->isVisible() && !qobject_cast<QTextEdit*>(area) && !qobject_cast<QPlainTextEdit*>(area))
                QVERIFY2(area->verticalScrollBar()->value() == area->verticalScrollBar()->minimum(),
                         qPrintable(QStringLiteral("%1 %2 opens scrolled down %3 px")
                                        .arg(QLatin1String(area->metaObject()->className()), area->objectName())
                                        .arg(area->verticalScrollBar()->value())));

        // Shrunk as far as the window lets itself be, everything still fits, whole and apart.
        if (window->isWindow() && qobject_cast<QDialog*>(window.get())) {
            // For a top-level widget Qt's layout writes the least size of its content into
            // minimumSize() by default, so this is as small as a user could drag the dialog. The
            // layouts must settle before they are checked, or the old positions would be measured.
            // Pages are passed over, since the main window gives them their size.
            window->resize(window->minimumSize());
            test::settle_layouts();
            const QStringList shrunk = test::layout_problems(window.get());
            test::save_screenshot(window.get(), QStringLiteral("layout_%1%2_smallest").arg(screen, theme.suffix()));
            QVERIFY2(shrunk.isEmpty(), qPrintable(S("at the smallest size: ") + shrunk.join(S("\n"))));
        }
    }

    // Inside the main window, on the smallest screen, every page (every tab of one) scrolls in one scroll area and
    // never sideways: the page area scrolls a page only where the page does not scroll itself, also after one that
    // does was on show.
    void every_page_scrolls_once_in_the_main_window_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<test::ScreenLook>("look");
        // The view constants are used as indexes into PAGE_NAMES and, in the test, into the array
        // of views. They must therefore run from 0 without gaps and in that same order.
        for (int page = MainWindow::VIEW_SUBSCRIBERS; page <= MainWindow::VIEW_SETTINGS; ++page)
            test::add_theme_rows_for(S(PAGE_NAMES[page]), page);
    }
    void every_page_scrolls_once_in_the_main_window() {
        QFETCH(int, page);
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        // Gives the row a fresh scheduler. The second call below comes after the block that owns
        // the main window, so the scheduler is not taken away while the window still lives. If a
        // verification leaves the test early, this first call of the next row makes up for the one
        // that was missed.
        reset_scheduler_for_testing();
        get_settings_manager()->set_setup_complete(true);
        // An empty value replaces a remembered window geometry, so the window opens at its own
        // size and not at one that an earlier row left behind.
        get_settings_manager()->set_value(S("geometry/main_window"), QVariant());
        QStringList problems;
        {
            MainWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Goes to Settings first, so that the page under test is shown after another one and
            // meets whatever scroll state the page area kept from it. In the row for Settings
            // itself the second selection changes nothing.
            window.navigation_list()->setCurrentRow(MainWindow::VIEW_SETTINGS);
            test::settle_layouts();
            window.navigation_list()->setCurrentRow(page);
            QWidget* shown =
                std::array<QWidget*, 5>{window.subscriber_view(), window.campaign_view(), window.segment_view(),
                                        window.analytics_view(), window.settings_view()}[size_t(page)];
            test::settle_layouts();
            // The tab widgets are collected once, before tabs are switched, because switching
            // changes which widgets are visible. Those on a hidden part of the page at this moment
            // are left out.
            QList<QTabWidget*> tabs;
            for (QTabWidget* t : shown->findChildren<QTabWidget*>())
                if (t->isVisibleTo(&window))
                    tabs << t;
            // Settles the layouts and then puts the place before each problem, such as "as it is
            // shown", so the final message tells in which state of the page it arose.
            const auto check = [&](const QString& where) {
                test::settle_layouts();
                for (const QString& problem : test::page_scroll_problems(&window, shown))
                    problems << where + S(": ") + problem;
            };
            check(S("as it is shown"));
            for (QTabWidget* t : tabs)
                for (int i = 0; i < t->count(); ++i) {
                    t->setCurrentIndex(i);
                    check(S("on tab ") + t->tabText(i));
                }
            // Returns to the first tab, so that the picture shows the page as a user finds it and
            // not on the last tab that the loop visited.
            if (!tabs.isEmpty())
                tabs.first()->setCurrentIndex(0);
            test::settle_layouts();
            test::save_screenshot(&window, QStringLiteral("main_window_%1%2").arg(S(PAGE_NAMES[page]), theme.suffix()));
            window.close();
        }
        reset_scheduler_for_testing();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
    }

    // As its content grows (a row added at a time until it must scroll, a page of long lists), a dialog keeps its
    // whole frame on the screen, its buttons whole, and its body scrolls down, never sideways.
    void every_dialog_stays_on_the_screen_as_it_grows_data() {
        // Three of the names below are keys of screens(). The fourth, csv_import_result, is not:
        // the test builds that wizard itself, with a file made for it.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<test::ScreenLook>("look");
        for (const QString& screen : {S("segment_editor"), S("manage_tags"), S("csv_import_result"), S("csv_export")})
            test::add_theme_rows_for(screen, screen);
    }
    void every_dialog_stays_on_the_screen_as_it_grows() {
        QFETCH(QString, screen);
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        std::unique_ptr<QWidget> window;
        // Adds one piece of content at each call and returns true, or returns false when there is
        // nothing more to add.
        std::function<bool()> grow;
        int tags = 0;
        if (screen == S("csv_import_result")) {
            window = std::make_unique<CSVImportWizard>(*content.session, nullptr, unreadableImport(content));
            // Grows only once. On the first call exchange returns the old false and sets done, so
            // the import runs and its outcome is returned; on the second call it returns true and
            // the lambda answers false without touching the wizard. The lambda is mutable because
            // done lives inside it.
            grow = [&window, done = false]() mutable {
                return !std::exchange(done, true) && importToTheEnd(window.get());
            };
        } else {
            window = openScreen(screen, content);
            if (screen == S("segment_editor"))
                grow = [&window] {
                    static_cast<SegmentEditorDialog*>(window.get())->add_rule_button()->click();
                    return true;
                };
            else if (screen == S("manage_tags"))
                grow = [&] {
                    // The counter is captured by reference and goes up at each call, giving
                    // gala-helpers-0, gala-helpers-1 and so on, so names do not collide. The
                    // dialog does not know of rows added behind its back; clicking its refresh
                    // button makes it read them.
                    TagRepository(*content.session)
                        .create_tag(QStringLiteral("gala-helpers-%1").arg(tags++),
                                    S("Subscribers who helped at the winter gala in the community garden"),
                                    S("#2c3e50"));
                    content.session->commit();
                    buttonNamed(window.get(), S("Refresh Counts"))->click();
                    return true;
                };
            else
                // The segment list holds a long name; the dialog shows once and has no more to add.
                grow = [done = false]() mutable { return !std::exchange(done, true); };
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        test::settle_layouts();
        // Growth starts from the dialog as it opened, shown and settled. The picture is taken
        // afterwards, at its fullest state, and before the verification so that it exists for a
        // failing row as well.
        const QStringList problems = test::growth_problems(window.get(), grow, 16);
        test::save_screenshot(window.get(), QStringLiteral("grown_%1%2").arg(screen, theme.suffix()));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
    }

    // A font size put in force while a page is open (a preview, then Save) reaches every text on it: each grows
    // with the application font.
    void every_page_follows_a_font_size_put_in_force_data() {
        QTest::addColumn<QString>("screen");
        for (const QString& screen :
             {S("analytics"), S("campaign_list"), S("segment_list"), S("subscriber_list"), S("settings")})
            QTest::newRow(qPrintable(screen)) << screen;
    }
    void every_page_follows_a_font_size_put_in_force() {
        QFETCH(QString, screen);
        // Starts from the 16 pt look so that the step to 20 pt below is a clear one, a factor of
        // 1.25.
        test::ScreenTheme theme(test::ScreenLook::DarkLarge);
        Content content;
        std::unique_ptr<QWidget> window = openScreen(screen, content);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        test::settle_layouts();
        // Remembers each visible label and button with its size before the change. The keys are
        // plain pointers, so the comparison relies on the page keeping its widgets when the font
        // changes; a page that replaced them would have to be searched again.
        QMap<QWidget*, double> before;
        // QFontInfo reports the font really in use, in points, even where a size was set in
        // pixels; QFont's own pointSizeF() gives -1 in that case.
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->isVisibleTo(window.get()) && (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)))
                before.insert(w, QFontInfo(w->font()).pointSizeF());
        get_theme_manager()->apply_font_size(20);
        test::settle_layouts();
        QStringList stale;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const double now = QFontInfo(it.key()->font()).pointSizeF();
            // A growth of 15 percent is asked for although the font grows by 25, which leaves room
            // for rounding. A text at 16 pt has to reach 18.4 pt: at 20 it passes, and left at 16
            // it is reported. Comparing each text with its own former size lets headings and small
            // print keep their proportions.
            if (now < it.value() * 1.15)
                stale << QStringLiteral("%1 \"%2\" stays at %3 pt")
                             .arg(QString::fromLatin1(it.key()->metaObject()->className()),
                                  it.key()->property("text").toString().left(40))
                             .arg(now);
        }
        QVERIFY2(stale.isEmpty(), qPrintable(stale.join(S("\n"))));
    }

    // The campaign editor gives the template gallery room for two rows of cards and the email's preview room for a
    // dozen lines in every look, each on a page of its own when the screen cannot hold them side by side; a
    // template's email fits the preview's width.
    void campaign_editor_gives_gallery_and_preview_room_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<test::ScreenLook>("look");
        for (const QString& screen : {S("campaign_editor_templates"), S("campaign_editor_content"), S("use_template")})
            test::add_theme_rows_for(screen, screen);
    }
    void campaign_editor_gives_gallery_and_preview_room() {
        QFETCH(QString, screen);
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        // use_template is no key of screens(). It opens the templates screen and goes one step
        // further, choosing a template and clicking Use Template, so that the preview holds a
        // template's email.
        const bool useTemplate = screen == S("use_template");
        std::unique_ptr<QWidget> window = openScreen(useTemplate ? S("campaign_editor_templates") : screen, content);
        // The cast is unchecked; it holds because the three rows open either
        // campaign_editor_templates or campaign_editor_content, and both factories build this
        // dialog.
        auto& dialog = static_cast<CampaignEditorDialog&>(*window);
        dialog.tabs()->setCurrentIndex(0);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        test::settle_layouts();
        QStringList problems;
        QScrollArea* gallery = nullptr;
        // Looks for QScrollArea only, so text views, which scroll through another class, are not
        // taken for the gallery. If several are visible on the tab, the last one found is used.
        for (QScrollArea* area : dialog.tabs()->widget(0)->findChildren<QScrollArea*>())
            if (area->isVisible())
                gallery = area;
        QVERIFY(gallery);
        QList<QWidget*> cards;
        // className() includes the namespace, so only the end of the name is compared. This finds
        // the cards without including their class, but a renamed card class would leave the list
        // empty and fail the check below.
        for (QWidget* w : gallery->widget()->findChildren<QWidget*>())
            if (QString::fromLatin1(w->metaObject()->className()).endsWith(S("TemplateCard")))
                cards << w;
        QVERIFY(!cards.isEmpty());
        // The first card's height stands for a whole row. With cards 280 px high the gallery needs
        // a viewport of at least 560 px; the gaps between rows are not counted.
        const int cardHeight = cards.first()->height();
        if (gallery->viewport()->height() < 2 * cardHeight)
            problems << QStringLiteral("the gallery shows %1 px of %2 px high cards")
                            .arg(gallery->viewport()->height())
                            .arg(cardHeight);
        if (useTemplate) {
            // The selection is verified before the click, so a template that was renamed fails
            // here and not later as an empty preview.
            QVERIFY(dialog.findChild<TemplateGalleryWidget*>()->select_template_by_name(S("Newsletter - Classic")));
            buttonNamed(&dialog, S("Use Template"))->click();
        }
        auto* preview = dialog.findChild<QTextBrowser*>();
        QVERIFY(preview);
        // On a tab of its own, the preview is looked at there.
        for (int i = 0; i < dialog.tabs()->count(); ++i)
            if (dialog.tabs()->widget(i)->isAncestorOf(preview))
                dialog.tabs()->setCurrentIndex(i);
        test::settle_layouts();
        // Whole lines only, by integer division. At a line spacing of 22 px a viewport of 264 px
        // shows 12 lines and passes, while 263 px gives 11 and is reported. The spacing follows
        // the preview's own font, so larger looks need more pixels.
        const int lines = preview->viewport()->height() / preview->fontMetrics().lineSpacing();
        if (lines < 12)
            problems << QStringLiteral("the preview shows %1 lines").arg(lines);
        dialog._refresh_preview(); // as its timer does shortly after a change
        test::settle_layouts();
        // The scroll bar's maximum is the number of pixels by which the content is wider than the
        // viewport, so zero means that the email fits.
        if (const int hidden = preview->horizontalScrollBar()->maximum(); hidden > 0)
            problems << QStringLiteral("the preview scrolls %1 px sideways").arg(hidden);
        test::save_screenshot(&dialog, QStringLiteral("editor_room_%1%2").arg(screen, theme.suffix()));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
    }

    // Manage Tags opens at its tags' size where the screen has room: every row in view, names and descriptions
    // whole, and a colour's code readable on that colour.
    void manage_tags_shows_its_tags_whole_data() { test::add_theme_rows(); }
    void manage_tags_shows_its_tags_whole() {
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        // Adds a tag whose dark colour differs from the six in use, so the contrast check below
        // meets light and dark backgrounds.
        TagRepository(*content.session)
            .create_tag(S("gala-2031"), S("Subscribers who came to the winter gala"), S("#2c3e50"));
        content.session->commit();
        ManageTagsDialog dialog(*content.session);
        // Waits until counting is over before the dialog is shown, so the size and column widths
        // measured below belong to the finished table.
        QTRY_VERIFY(!dialog.counting()); // the counts follow the list
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        test::settle_layouts();
        QTableWidget* table = dialog.table();
        const QSize room = test::DEFAULT_SCREEN - test::WINDOW_FRAME;
        // The dialog counts as free to grow only if it is smaller than the screen in both
        // directions. Once it has reached the limit in one of them it may have to scroll or
        // shorten, so the checks for view and cut are dropped; the contrast is checked in any
        // case.
        const bool roomLeft = dialog.height() < room.height() && dialog.width() < room.width();
        QStringList problems;
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < table->columnCount(); ++column) {
                const QTableWidgetItem* item = table->item(row, column);
                // The rectangle is in the viewport's coordinates, which is why it can be compared
                // with the viewport's own rectangle. A row that is scrolled off or half shown is
                // not contained in it.
                const QRect cell = table->visualItemRect(item);
                if (roomLeft && !table->viewport()->rect().contains(cell))
                    problems << QStringLiteral("row %1 column %2 out of view in a %3x%4 dialog")
                                    .arg(row)
                                    .arg(column)
                                    .arg(dialog.width())
                                    .arg(dialog.height());
                // Three pixels of margin a side.
                if (roomLeft && table->fontMetrics().horizontalAdvance(item->text()) > cell.width() - 6)
                    problems << QStringLiteral("\"%1\" cut to %2 px").arg(item->text()).arg(cell.width());
            }
            const QTableWidgetItem* colour = table->item(row, 2);
            // Column 2 shows the colour's code on the colour itself. An item without a brush of
            // its own is drawn in the palette's text colour, so that colour is measured; the
            // colour of an unset brush would say nothing about what is on screen.
            const QColor text = colour->foreground().style() == Qt::NoBrush ? table->palette().color(QPalette::Text)
                                                                            : colour->foreground().color();
            // The ratio is compared at full precision but printed with one decimal, so 4.46 fails
            // and is reported as 4.5:1.
            if (const double ratio = contrast_ratio(text, colour->background().color()); ratio < 4.5)
                problems << QStringLiteral("%1 written at %2:1").arg(colour->text()).arg(ratio, 0, 'f', 1);
        }
        // Many tags share one description, so the same cut text would otherwise be listed once for
        // each row.
        problems.removeDuplicates();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
    }

    // A dialog whose size the program gave it for what it held (a result page's lists) opens the next time at
    // what its first page asks for, on the screen, with Next in reach; a size the user chose is brought back.
    void remembered_size_is_the_users_only_data() { test::add_theme_rows(); }
    void remembered_size_is_the_users_only() {
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        // Shows the wizard and waits until its first page is ready, which Next being enabled
        // tells. The short wait between two settlings lets resizes that were put off to a later
        // turn of the event loop happen, so the size read afterwards is the final one. Returns
        // false if the window or the button did not get there in time.
        const auto openAtFirstPage = [](QWidget& wizard) {
            wizard.show();
            auto* next = wizard.findChild<QPushButton*>(S("nextButton"));
            const bool loaded = QTest::qWaitForWindowExposed(&wizard) && next &&
                                QTest::qWaitFor([next] { return next->isEnabled(); }, 5000);
            test::settle_layouts();
            QTest::qWait(20);
            test::settle_layouts();
            return loaded;
        };
        // The size on the first page, taken before the import, since the result page's lists may
        // enlarge the wizard. The later openings are compared with it.
        QSize fresh;
        {
            CSVImportWizard wizard(*content.session, nullptr, unreadableImport(content));
            QVERIFY(openAtFirstPage(wizard));
            fresh = wizard.size();
            QVERIFY(importToTheEnd(&wizard));
            test::settle_layouts();
            // Closes the wizard from its result page with its own button, the way that leads
            // through whatever it remembers of its size. The block then destroys it before the
            // next one is built.
            buttonNamed(&wizard, S("Close"))->click();
        }
        // Opens the wizard twice more because the two follow different endings: the first comes
        // after Close on the result page, the second after a reject on the first page. A size that
        // crept up a little at each opening would show in the second round.
        for (int again = 0; again < 2; ++again) {
            CSVImportWizard wizard(*content.session, nullptr, unreadableImport(content));
            QVERIFY(openAtFirstPage(wizard));
            QCOMPARE(wizard.size(), fresh);
            const QStringList outside = test::frame_problems(&wizard);
            QVERIFY2(outside.isEmpty(), qPrintable(outside.join(S("\n"))));
            wizard.reject();
        }
    }

    // Every dialog takes the keyboard as it reads: focus starts on its first field (or its main action), Tab visits
    // each control once in reading order, each with a name a screen reader says, and stops at nothing else.
    void every_dialog_takes_the_keyboard_in_reading_order_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<test::ScreenLook>("look");
        // The five names left out are pages of the main window, not dialogs; a new page in
        // screens() has to be added to this condition and to the one in the F1 test.
        for (const auto& [name, factory] : screens())
            if (name != S("campaign_list") && name != S("segment_list") && name != S("subscriber_list") &&
                name != S("analytics") && name != S("settings"))
                test::add_theme_rows_for(name, name);
    }
    void every_dialog_takes_the_keyboard_in_reading_order() {
        QFETCH(QString, screen);
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        std::unique_ptr<QWidget> window = openScreen(screen, content);
        window->show();
        window->activateWindow();
        // Waits for the window to be active and not merely exposed, because Qt gives keyboard
        // focus only to a widget in the active window.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        test::settle_layouts();
        const QStringList problems = test::focus_chain_problems(window.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
    }

    // F1 in a dialog opens the guide at the dialog's section; a dialog that has none leaves the guide where it was.
    void every_dialog_opens_its_section_on_f1_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("anchor");
        // Names the section of the guide that each dialog should open. An empty anchor, as for
        // whats_new, says that the dialog has no section.
        const std::map<QString, QString> sections = {
            {S("add_subscriber"), S("add-subscribers")},
            {S("edit_subscriber"), S("add-subscribers")},
            {S("delete_subscriber"), S("subscribers")},
            {S("restore_subscriber"), S("subscribers")},
            {S("tag_edit"), S("subscribers")},
            {S("manage_tags"), S("subscribers")},
            {S("bulk_tag"), S("subscribers")},
            {S("bulk_unsubscribe"), S("subscribers")},
            {S("process_unsubscribes"), S("unsubscribe-requests")},
            {S("process_unsubscribes_extracted"), S("unsubscribe-requests")},
            {S("csv_import"), S("import-export")},
            {S("csv_import_preview"), S("import-export")},
            {S("csv_export"), S("import-export")},
            {S("export_subscriber"), S("import-export")},
            {S("segment_editor"), S("segments")},
            {S("campaign_editor"), S("create-campaign")},
            {S("campaign_editor_content"), S("create-campaign")},
            {S("campaign_editor_templates"), S("create-campaign")},
            {S("image_manager"), S("create-campaign")},
            {S("image_embed"), S("create-campaign")},
            {S("template_preview"), S("templates")},
            {S("campaign_schedule"), S("scheduling")},
            {S("schedule_manager"), S("scheduling")},
            {S("overdue_campaigns"), S("scheduling")},
            {S("send_campaign"), S("sending")},
            {S("send_campaign_quota"), S("sending")},
            {S("send_failed"), S("sending")},
            {S("interrupted_sends"), S("sending")},
            {S("sync_events"), S("sync-events")},
            {S("simulate_events"), S("simulate-events")},
            {S("getting_started"), S("getting-started")},
            {S("getting_started_import"), S("getting-started")},
            {S("whats_new"), QString()},
        };
        for (const auto& [name, factory] : screens()) {
            if (name == S("help"))
                continue; // F1 in the guide itself is the guide's own
            // A dialog that is missing from the table still gets a row, with an anchor that is no
            // section's name. The row then fails and its message says what to add, where skipping
            // it would let a new dialog go unnoticed.
            if (const auto it = sections.find(name); it != sections.end())
                QTest::newRow(qPrintable(name)) << name << it->second;
            else if (name != S("campaign_list") && name != S("segment_list") && name != S("subscriber_list") &&
                     name != S("analytics") && name != S("settings"))
                QTest::newRow(qPrintable(name)) << name << S("no section listed for this dialog");
        }
    }
    void every_dialog_opens_its_section_on_f1() {
        QFETCH(QString, screen);
        QFETCH(QString, anchor);
        Content content;
        std::unique_ptr<QWidget> window = openScreen(screen, content);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QStringList problems = test::help_key_problems(window.get(), anchor);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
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
        // Sideways scrolling is looked for first, in the window as it opened, because the second
        // check goes through the choices and changes the window.
        QStringList problems = test::sideways_scroll_problems(window.get());
        problems << test::choice_problems(window.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
    }

    // At the program's default font (16 pt) and the system's, on a 1280x800 screen, these dialogs show every group
    // without scrolling: their choices are not left below the fold of a scroll box.
    void every_choice_in_view_at_the_default_font_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<test::ScreenLook>("look");
        // Uses two looks only, so the rows are made by hand: the plain name for the light look and
        // the suffix _16pt for the dark one with the larger font.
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
        // Returns the first group that is not wholly in view, or an empty string if there is none.
        // The state is put behind the group's title, so the message tells which choice was made at
        // the time.
        const auto allInView = [&](const QString& state) {
            for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
                if (!area->isVisible())
                    continue;
                for (QGroupBox* group : area->widget()->findChildren<QGroupBox*>()) {
                    if (!group->isVisible())
                        continue;
                    // Maps the group into the viewport's coordinates. In a viewport 500 px high,
                    // whose last line is 499, a group placed at 420 with a height of 100 ends at
                    // 519 and is reported as 20 px below the fold. A group that begins above the
                    // viewport gets a negative top and fails as well.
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
                    // Stops at the first problem, so that a later choice that fits does not
                    // overwrite it with an empty string.
                    if (!problem.isEmpty())
                        break;
                    choice->click();
                    QTest::qWait(50); // the dialog resizes on its next turn of the event loop
                    test::settle_layouts();
                    problem = allInView(S(" (%1)").arg(choice->text()));
                }
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Every table of every page, in the main window at 1280x800, shows all its columns in the room it has in every
    // look: no sideways scrolling, every title whole (wrapped where its column is narrow), every cell whole in its
    // row's height, and an address shortened never reads like the rows beside it.
    void every_page_table_fits_in_every_look_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<test::ScreenLook>("look");
        for (int page = MainWindow::VIEW_SUBSCRIBERS; page <= MainWindow::VIEW_SETTINGS; ++page)
            test::add_theme_rows_for(S(PAGE_NAMES[page]), page);
    }
    void every_page_table_fits_in_every_look() {
        QFETCH(int, page);
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        Content content;
        {
            // Dates in every column: one campaign sent, one booked.
            BaseRepository<Campaign> campaigns(*content.session);
            // Campaigns 1 and 2 are changed and the others stay drafts, so the table shows rows
            // with dates next to rows without. at() would throw if the Content held fewer than
            // three campaigns.
            std::vector<Campaign> all = campaigns.get_all();
            all.at(1).set_status(S("sent"));
            all.at(1).set_sent_at(DateTime::now());
            all.at(2).set_status(S("scheduled"));
            all.at(2).set_scheduled_for(DateTime::now().addDays(3));
            campaigns.update(all.at(1));
            campaigns.update(all.at(2));
            // The main window is built without being handed this session, so the changes have to
            // be committed before it opens to be seen from another connection.
            content.session->commit();
        }
        reset_scheduler_for_testing();
        get_settings_manager()->set_setup_complete(true);
        get_settings_manager()->set_value(S("geometry/main_window"), QVariant());
        QStringList problems;
        {
            MainWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.navigation_list()->setCurrentRow(page);
            test::settle_layouts();
            QTest::qWait(20);
            test::settle_layouts();
            for (QTableView* table : window.findChildren<QTableView*>()) {
                // Hidden tables belong to pages that are not on show and have no meaningful
                // layout. A table without rows has no cells to fit.
                if (!table->isVisible() || table->model()->rowCount() == 0)
                    continue;
                // Names the problem after the widget that holds the table, since the table's own
                // class would not tell which page it is on.
                const QString name = QString::fromLatin1(table->parentWidget()->metaObject()->className());
                for (const QString& problem : test::table_fit_problems(table))
                    problems << name + S(": ") + problem;
            }
            test::save_screenshot(&window, QStringLiteral("tables_%1%2").arg(S(PAGE_NAMES[page]), theme.suffix()));
            window.close();
        }
        reset_scheduler_for_testing();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
    }

    // Every list of every page that has a context menu opens it from the keyboard at its current row, with
    // Shift+F10 as with the Menu key: actions that live only there (Cancel Schedule, Retry Send) are in reach.
    void every_page_list_menu_opens_with_shift_f10_data() {
        QTest::addColumn<int>("page");
        for (int page = MainWindow::VIEW_SUBSCRIBERS; page <= MainWindow::VIEW_SETTINGS; ++page)
            QTest::newRow(PAGE_NAMES[page]) << page;
    }
    void every_page_list_menu_opens_with_shift_f10() {
        QFETCH(int, page);
        Content content;
        reset_scheduler_for_testing();
        get_settings_manager()->set_setup_complete(true);
        QStringList problems;
        int lists = 0;
        {
            MainWindow window;
            window.show();
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            window.navigation_list()->setCurrentRow(page);
            // The list must be visible and laid out before the loop below looks for it.
            test::settle_layouts();
            // The menu a key opens: its actions' texts, read and closed as soon as it shows.
            const auto menuFrom = [](const std::function<void()>& press) {
                QStringList actions;
                // The polling timer serves both ways of opening a menu. One opened with exec()
                // keeps press() from returning, but runs an event loop of its own in which the
                // timer still fires, reads the menu and closes it. One opened with popup() returns
                // at once and is caught during the wait below.
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                        for (QAction* action : menu->actions())
                            if (!action->isSeparator())
                                actions << action->text();
                        menu->close();
                    }
                });
                // Must start before the key is pressed: with a menu run by exec() the next line
                // returns only after the timer has closed it.
                poll.start(10);
                press();
                // A menu opened by popup() shows on a later turn of the event loop: wait for it, not for a time.
                for (QDeadlineTimer deadline(10000); actions.isEmpty() && !deadline.hasExpired();)
                    QTest::qWait(10);
                // Stays empty if no menu appeared within ten seconds. The caller treats that as a
                // key that opens nothing.
                return actions;
            };
            for (QAbstractItemView* view : window.findChildren<QAbstractItemView*>()) {
                // Only lists that offer a menu through the custom context-menu signal are tried,
                // and only with a row in them, since the menu is asked for at the first row.
                if (!view->isVisible() || view->contextMenuPolicy() != Qt::CustomContextMenu || !view->model() ||
                    view->model()->rowCount() == 0)
                    continue;
                ++lists;
                const QString name = QString::fromLatin1(view->metaObject()->className());
                view->setFocus();
                // Sets the current row explicitly, so both keys act on the same cell. It is set
                // after the focus, which may itself choose a current cell.
                view->setCurrentIndex(view->model()->index(0, 0));
                // What the window system sends for the Menu key: a keyboard context-menu event to the focus widget,
                // at its current cell.
                const QStringList menuKey = menuFrom([view] {
                    // For an item view this query gives the rectangle of the current cell, so its
                    // centre is where a keyboard menu belongs. The event needs the position twice,
                    // in the view's coordinates and on the screen.
                    const QPoint at = view->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
                    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, view->mapToGlobal(at));
                    QApplication::sendEvent(view, &event);
                });
                const QStringList shiftF10 =
                    menuFrom([view] { QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier); });
                if (menuKey.isEmpty())
                    problems << name + S(": the Menu key opens no menu");
                // The Menu key's actions are the measure for Shift+F10. If neither key opens a
                // menu the two lists are equal, and only the problem above is reported.
                if (shiftF10 != menuKey)
                    problems << QStringLiteral("%1: Shift+F10 opens [%2], the Menu key [%3]")
                                    .arg(name, shiftF10.join(S(", ")), menuKey.join(S(", ")));
            }
            window.close();
        }
        reset_scheduler_for_testing();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
        // Guards against a test that passes because the loop skipped everything. These three pages
        // must have at least one list with a menu; the analytics and settings pages may have none.
        if (page == MainWindow::VIEW_SUBSCRIBERS || page == MainWindow::VIEW_CAMPAIGNS ||
            page == MainWindow::VIEW_SEGMENTS)
            QVERIFY2(lists > 0, "the page's list with a context menu was not found");
    }

    // Every column shows its title and the texts of the rows in view whole: on one line where the table has room
    // (name and subject taking what is left), wrapped where it has not, titles too; where the table has room for
    // each column's title word and longest word, no column is narrower and the table never scrolls sideways. Rows
    // scrolled into view are fitted as they come.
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
        // Lists each column's title with its width in pixels, so that a failure shows the whole
        // distribution and not just the column at fault.
        const auto sizes = [&] {
            QStringList out;
            for (int column = 0; column < header->count(); ++column)
                out << QStringLiteral("%1=%2")
                           .arg(table->model()->headerData(column, Qt::Horizontal).toString())
                           .arg(header->sectionSize(column));
            return out.join(S(", "));
        };
        // Returns an empty string when the table is in order and otherwise the first problem.
        // Comparing the result with an empty string makes QCOMPARE print that problem.
        const auto check = [&]() -> QString {
            QList<int> columnLeasts;
            // least adds up the narrowest width each column can do with, and whole the width it
            // needs to show its texts on one line. Compared with the room, these two sums decide
            // which rules apply.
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
                    const QRect needed =
                        metrics.boundingRect(QRect(0, 0, cell.width() - 6, 10000), Qt::TextWordWrap, text);
                    // The text is wrapped at the cell's width less its margins, under a height
                    // limit too large to matter. If it comes to three lines of 20 px, a row of 50
                    // px cuts it and one of 60 px does not. This is checked at any table width,
                    // since a row can grow taller even when its columns cannot widen.
                    if (needed.height() > cell.height())
                        return QStringLiteral("row %1 column %2 is cut: %3").arg(row).arg(column).arg(sizes());
                    oneLine = oneLine && needed.height() <= metrics.height();
                }
                // A title wraps between its words: its least is its longest word with the section's padding.
                QFont bold = header->font();
                // The title is measured in bold whatever weight the header's font reports, which
                // gives the wider figure where the two differ.
                bold.setBold(true);
                const QFontMetrics titleMetrics(bold);
                const QString title = table->model()->headerData(column, Qt::Horizontal).toString();
                int titleWord = 0;
                for (const QString& word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                    titleWord = std::max(titleWord, titleMetrics.horizontalAdvance(word));
                // The padding is what the header's size hint has beyond the title on one line.
                // With a hint of 96 px, a title of 70 px and a longest word of 40 px it is 26 px,
                // so the column needs 66 px. If the hint is narrower than the title, as for a
                // title that wraps, the padding counts as zero and not as a negative number.
                titleWord += std::max(0, header->sectionSizeHint(column) - titleMetrics.horizontalAdvance(title));
                if (header->sectionSize(column) < titleWord)
                    return QStringLiteral("column %1 is narrower than a word of its title: %2")
                        .arg(column)
                        .arg(sizes());
                const int columnLeast = std::max(titleWord, longestWord);
                columnLeasts << columnLeast;
                least += columnLeast;
                // Allows two average characters and 8 px beyond the longest text: 200 px of text
                // at an average of 8 px asks for 224 px. The surplus keeps a table that is only
                // just wide enough from being blamed for wrapping.
                whole += std::max(columnLeast, longestText + 2 * metrics.averageCharWidth() + 8);
            }
            const int room = table->viewport()->width();
            // The condition on least stands in the loop's head, so the loop does nothing when the
            // table is too narrow for its words; then it may scroll sideways. With least at 700,
            // whole at 1300 and a room of 1040, the columns must hold their words and fill exactly
            // 1040 px, but their texts may wrap.
            for (int column = 0; least <= room && column < header->count(); ++column)
                if (header->sectionSize(column) < columnLeasts[column])
                    return QStringLiteral("column %1 is narrower than a word though the table has room: %2")
                        .arg(column)
                        .arg(sizes());
            if (least <= room && header->length() != room)
                return QStringLiteral("the columns do not fill the %1 wide table: %2").arg(room).arg(sizes());
            if (least <= room && table->horizontalScrollBar()->maximum() > 0)
                return QStringLiteral("scrolls sideways with room: ") + sizes();
            if (whole <= room && !oneLine)
                return QStringLiteral("texts wrap though the %1 wide table has room for them whole: ").arg(room) +
                       sizes();
            return QString();
        };
        QCOMPARE(check(), QString());
        // Goes a little narrower, then much narrower, then back to the first width. The last step
        // shows that columns squeezed at 560 px widen again and that wrapped rows return to one
        // line. Events are processed after each resize so that the table has been fitted before it
        // is measured.
        for (const int width : {1054, 560, 1080}) {
            view.resize(width, 720);
            QCoreApplication::processEvents();
            QCOMPARE(check(), QString());
        }
        view.resize(560, 720);
        // At the narrow width rows are tall, so scrolling to the end brings rows into view that
        // the earlier checks passed over, as check() looks only at rows on screen.
        table->scrollToBottom();
        QCoreApplication::processEvents();
        QCOMPARE(check(), QString());
    }
};

// Supplies main() with an application object and runs the slots. The class is declared in this
// source file and not in a header, so the moc output included below is needed for its slots to be
// found and linked.
QTEST_MAIN(TestLayout)
#include "test_layout.moc"
