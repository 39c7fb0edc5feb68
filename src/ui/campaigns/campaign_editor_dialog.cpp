/*
 * Builds the dialog in which a campaign is written, previewed, saved as a draft, scheduled or
 * sent. The constructor lays out the tabs, connects the signals and then loads either the given
 * campaign or the stored sender defaults. The preview renders the selected template or, with none
 * selected, the raw HTML body; saving follows the same choice. Scheduling and sending validate
 * first, store the campaign through saveAsDraftRecord, and only then open their own dialog on the
 * stored record. m_campaign is replaced after a successful commit, so later steps can rely on its
 * id.
 */
#include "ui/campaigns/campaign_editor_dialog.h"

#include "models/database.h"
#include "repositories/campaign_repository.h"
#include "repositories/email_template_repository.h"
#include "services/delivery_account.h"
#include "services/email_provider.h"
#include "services/email_sender_protocol.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/scheduler/timezone_utils.h"
#include "services/settings_manager.h"
#include "ui/campaigns/campaign_content.h"
#include "ui/campaigns/campaign_preview_panel.h"
#include "ui/campaigns/campaign_recipients_tab.h"
#include "ui/components/button_style.h"
#include "ui/components/clamped_label.h"
#include "ui/components/database_write.h"
#include "ui/components/message_box.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_geometry.h"
#include "ui/components/window_sizing.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/dialogs/template_preview_dialog.h"
#include "ui/scheduling/campaign_schedule_dialog.h"
#include "ui/widgets/safe_text_browser.h"
#include "ui/widgets/template_gallery_widget.h"
#include "ui/widgets/token_editor_widget.h"
#include "ui/widgets/token_vocabulary.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.campaigns.campaign_editor_dialog");
}

// "2027-03-01 09:00 EST (America/New_York)", followed by " (repeats weekly)" for a series: in the zone it was
// chosen in, as the campaign list shows it.
QString bookedRunText(const CampaignScheduler::BookedRun& run) {
    const QString at = format_zoned_time(run.at, run.timezone);
    return run.recurring() ? QStringLiteral("%1 (repeats %2)").arg(at, run.recurrence) : at;
}

// Turns blank text into null, so a sender field holding only spaces is stored as absent and not as
// an empty string: "  News " gives "News", "   " gives nullopt.
std::optional<QString> trimmedOrNull(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

} // namespace

// Fills the preview while there is neither a selected template nor a raw body to render.
QString CampaignEditorDialog::placeholder_html() {
    return QStringLiteral(
        "<html><head><style>body { display: flex; align-items: center; justify-content: center; height: 100vh; "
        "margin: 0; background: #f5f5f5; color: #566573; font-family: -apple-system, BlinkMacSystemFont, "
        "'Segoe UI', Roboto, sans-serif; } .placeholder { text-align: center; padding: 40px; } "
        "h2 { color: #5d6d7e; margin-bottom: 10px; }</style></head><body><div class=\"placeholder\">"
        "<h2>No Template Selected</h2><p>Choose a template from the gallery to preview your email</p></div>"
        "</body></html>");
}

// The steps depend on their order: connectSignals needs the widgets buildLayout makes, and loading
// a campaign needs both the widgets and the segment list.
CampaignEditorDialog::CampaignEditorDialog(Session& session, std::optional<Campaign> campaign, QWidget* parent)
    : HelpButtonMixin(parent), m_session(session), m_campaign(std::move(campaign)) {
    // Has to come before buildLayout, which copies windowTitle() into the heading label.
    setWindowTitle(m_campaign ? QStringLiteral("Edit Campaign") : QStringLiteral("Create New Campaign"));
    m_previewTimer = new QTimer(this);
    // Starting a running single-shot timer restarts it, so a burst of edits ends in one refresh,
    // PREVIEW_DELAY_MS after the last of them.
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(PREVIEW_DELAY_MS);
    connect(m_previewTimer, &QTimer::timeout, this, &CampaignEditorDialog::_refresh_preview);
    buildLayout();
    connectSignals();
    // Must run before loadCampaign, which looks the campaign's segment up among the combo's
    // entries.
    m_recipientsTab->load_segments();
    // A size the user gave it before is kept; else the editor and the preview side by side take what the screen has.
    restore_window_geometry(*get_settings_manager(), this, QString::fromLatin1(GEOMETRY_ID), 1200, 760);
    size_to_screen(this, QSize(1200, 760));
    // The signals are already connected, so setting the fields while loading also runs their
    // slots.
    if (m_campaign)
        loadCampaign();
    else
        loadSenderDefaults();
    // The first field of the open tab, not the buttons above the tabs, which come first only in the Tab order.
    if (m_tabs->currentIndex() == 1)
        m_nameEdit->setFocus();
    else
        m_gallery->search_edit()->setFocus();
    logger()->info("CampaignEditorDialog initialized");
}

// QDialog's accept() and reject() both end here, so the geometry is saved whether the editor
// closes after a save or by Cancel.
void CampaignEditorDialog::done(int result) {
    save_window_geometry(*get_settings_manager(), this, QString::fromLatin1(GEOMETRY_ID));
    QDialog::done(result);
}

// ---- layout ----

void CampaignEditorDialog::buildLayout() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto* top = new QHBoxLayout();
    auto* title = new QLabel(windowTitle(), this);
    set_themed_style_sheet(title, QStringLiteral("font-size: 1.4em; font-weight: bold; color: #2c3e50;"));
    top->addWidget(title);
    top->addStretch();
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    set_themed_style_sheet(m_cancelButton, action_button_style("#7f8c8d", "#95a5a6"));
    m_saveButton = new QPushButton(QStringLiteral("Save as Draft"), this);
    set_themed_style_sheet(m_saveButton, action_button_style("#3498db", "#2980b9"));
    m_scheduleButton = new QPushButton(QStringLiteral("Schedule"), this);
    set_themed_style_sheet(m_scheduleButton, action_button_style("#f39c12", "#e67e22"));
    m_scheduleButton->setToolTip(QStringLiteral("Schedule campaign for later"));
    m_sendButton = new QPushButton(QStringLiteral("Send Now"), this);
    set_themed_style_sheet(m_sendButton, action_button_style("#9b59b6", "#8e44ad"));
    m_sendButton->setToolTip(QStringLiteral("Send campaign immediately"));
    for (QPushButton* b : {m_cancelButton, m_saveButton, m_scheduleButton, m_sendButton}) {
        // A push button in a QDialog is auto-default unless told otherwise; Enter pressed in a
        // line edit would then click one of these, with Cancel the first in line.
        b->setAutoDefault(false);
        top->addWidget(b);
    }
    layout->addLayout(top);
    m_bookedLabel = new QLabel(this);
    // The text takes in a zone and a recurrence from the stored schedule; as plain text they are
    // shown literally and not read as markup.
    m_bookedLabel->setTextFormat(Qt::PlainText);
    m_bookedLabel->setWordWrap(true);
    set_themed_style_sheet(m_bookedLabel, QStringLiteral("color: #2c3e50; background-color: #fff3cd; padding: 6px;"));
    // Stays hidden until showBookedRun finds a run to name.
    m_bookedLabel->hide();
    layout->addWidget(m_bookedLabel);

    // Made without a parent; adding it to the layout further down hands it to the dialog.
    m_splitter = new QSplitter(Qt::Horizontal);
    m_tabs = new QTabWidget(m_splitter);
    // Every title whole: the pane takes the width its titles need rather than hiding a tab behind scroll arrows.
    m_tabs->setUsesScrollButtons(false);
    m_gallery = new TemplateGalleryWidget(std::nullopt, m_tabs);
    // The order of the tabs is part of the logic: the constructor compares the open index with 1,
    // and loadCampaign and onTemplateConfirmed switch to DETAILS_TAB. A tab put in front of these
    // would shift those positions.
    m_tabs->addTab(m_gallery, QStringLiteral("1. Choose Template"));
    m_tabs->addTab(buildDetailsTab(), QStringLiteral("2. Campaign Details"));
    m_tabs->addTab(buildRecipientsTab(), QStringLiteral("3. Select Recipients"));
    m_splitter->addWidget(m_tabs);
    m_splitter->addWidget(buildPreviewPanel());
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter, 1);
    // Side by side where the screen is wide enough for the whole tab titles and the preview; else the preview
    // is a tab of its own: under the tabs, each would have half the height, a row of templates and two lines of
    // the email.
    ensurePolished();
    // Polishing has given the widgets their final fonts and styles, on which the size hints below
    // depend. The layout's margins count too, because the splitter sits inside them.
    const QMargins margins = layout->contentsMargins();
    // With a splitter minimum of 1180 and margins of 11 on both sides, 1202 pixels are needed, so
    // a screen with room for 1200 gets the preview as a tab. addTab takes the panel out of the
    // splitter, and as the last tab it leaves the indexes of the others alone.
    if (m_splitter->minimumSizeHint().width() + margins.left() + margins.right() > screen_room(this).width())
        m_tabs->addTab(m_splitter->widget(1), QStringLiteral("4. Preview"));
}

// Puts the campaign fields, the sender fields, the token editor and the raw HTML group in one
// column that scrolls as a whole. The token editor has the stretch, so it takes the spare height.
QWidget* CampaignEditorDialog::buildDetailsTab() {
    auto* content = new QWidget(m_tabs);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->setContentsMargins(0, 0, 8, 0);

    auto* info = new QGroupBox(QStringLiteral("Campaign Information"), content);
    auto* infoForm = new QFormLayout(info);
    // At large fonts a label goes above its field rather than leaving the field too narrow.
    infoForm->setRowWrapPolicy(QFormLayout::WrapLongRows);
    infoForm->setSpacing(12);
    m_nameEdit = new QLineEdit(info);
    m_nameEdit->setPlaceholderText(QStringLiteral("e.g., December Newsletter"));
    m_subjectEdit = new QLineEdit(info);
    m_subjectEdit->setPlaceholderText(QStringLiteral("e.g., Your December Update from Our Organization"));
    infoForm->addRow(QStringLiteral("Campaign Name:"), m_nameEdit);
    infoForm->addRow(QStringLiteral("Email Subject:"), m_subjectEdit);
    column->addWidget(info);

    auto* sender = new QGroupBox(QStringLiteral("Sender Information"), content);
    auto* senderForm = new QFormLayout(sender);
    senderForm->setRowWrapPolicy(QFormLayout::WrapLongRows);
    m_fromNameEdit = new QLineEdit(sender);
    m_fromNameEdit->setPlaceholderText(QStringLiteral("e.g., Robin Hale"));
    m_fromEmailEdit = new QLineEdit(sender);
    m_fromEmailEdit->setPlaceholderText(QStringLiteral("e.g., newsletter@yourorganization.org"));
    senderForm->addRow(QStringLiteral("From Name:"), m_fromNameEdit);
    senderForm->addRow(QStringLiteral("From Email:"), m_fromEmailEdit);
    column->addWidget(sender);

    m_tokenEditor = new TokenEditorWidget(content);
    column->addWidget(m_tokenEditor, 1);

    m_bodyGroup = new QGroupBox(QStringLiteral("Email Body (HTML)"), content);
    auto* bodyLayout = new QVBoxLayout(m_bodyGroup);
    bodyLayout->setContentsMargins(12, 16, 12, 12);
    auto* note = new QLabel(QStringLiteral("This campaign was created before template tracking was added. You can edit "
                                           "the HTML directly below, or select a new template from Tab 1."),
                            m_bodyGroup);
    note->setWordWrap(true);
    set_themed_style_sheet(note, QStringLiteral("color: #666; font-size: 0.85em; margin-bottom: 8px;"));
    bodyLayout->addWidget(note);
    m_collapseCheck = new QCheckBox(QStringLiteral("Collapse embedded image data (read-only view)"), m_bodyGroup);
    m_collapseCheck->setToolTip(QStringLiteral("Check to hide base64 image data for easier reading. The HTML becomes "
                                               "read-only when collapsed."));
    bodyLayout->addWidget(m_collapseCheck);
    m_bodyEdit = new QPlainTextEdit(m_bodyGroup);
    m_bodyEdit->setTabChangesFocus(true); // Tab moves on to the next field, as in every other field
    m_bodyEdit->setMinimumHeight(200);
    m_bodyEdit->setPlaceholderText(QStringLiteral("HTML content..."));
    // The editor has no label of its own, so assistive tools are given the group's title.
    m_bodyEdit->setAccessibleName(m_bodyGroup->title());
    bodyLayout->addWidget(m_bodyEdit);
    // loadCampaign shows the group for a campaign that has a body but whose template could not be
    // restored. The editor inside is still filled by setBody while the group is hidden.
    m_bodyGroup->hide();
    column->addWidget(m_bodyGroup);
    column->addStretch();
    return scroll_body(content, m_tabs);
}

// The recipients tab makes these widgets itself; the members are shortcuts for connecting signals
// and setting the loaded campaign's choice from here.
QWidget* CampaignEditorDialog::buildRecipientsTab() {
    m_recipientsTab = new CampaignRecipientsTab(m_session, m_tabs);
    m_recipientGroup = m_recipientsTab->group();
    m_allRadio = m_recipientsTab->all_radio();
    m_segmentRadio = m_recipientsTab->segment_radio();
    m_segmentCombo = m_recipientsTab->segment_combo();
    m_consentLabel = m_recipientsTab->consent_label();
    m_summaryLabel = m_recipientsTab->summary_label();
    return m_recipientsTab;
}

// Needs m_splitter to exist, as the panel is made with it as parent. m_previewHtml keeps a copy of
// what the browser was last given, beginning with the placeholder.
QWidget* CampaignEditorDialog::buildPreviewPanel() {
    auto* panel = new CampaignPreviewPanel(m_splitter);
    m_refreshButton = panel->refresh_button();
    m_previewSubject = panel->subject_label();
    m_previewFrom = panel->from_label();
    m_browser = panel->browser();
    m_previewHtml = placeholder_html();
    m_browser->set_campaign_html(m_previewHtml);
    return panel;
}

void CampaignEditorDialog::connectSignals() {
    connect(m_gallery, &TemplateGalleryWidget::template_selected, this, &CampaignEditorDialog::onTemplateSelected);
    connect(m_gallery, &TemplateGalleryWidget::template_confirmed, this, &CampaignEditorDialog::onTemplateConfirmed);
    connect(m_gallery, &TemplateGalleryWidget::preview_requested, this, &CampaignEditorDialog::onPreviewRequested);
    // A changed token value means rendering the whole template again, so it goes through the delay
    // timer. The line edits below change just the header labels and update them at once.
    connect(m_tokenEditor, &TokenEditorWidget::values_changed, this, &CampaignEditorDialog::schedulePreview);
    connect(m_segmentRadio, &QRadioButton::toggled, m_recipientsTab, &CampaignRecipientsTab::segment_toggled);
    connect(m_segmentCombo, &QComboBox::currentIndexChanged, m_recipientsTab, &CampaignRecipientsTab::update_summary);
    for (QLineEdit* edit : {m_subjectEdit, m_fromNameEdit, m_fromEmailEdit})
        connect(edit, &QLineEdit::textChanged, this, &CampaignEditorDialog::updatePreviewHeader);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_saveButton, &QPushButton::clicked, this, &CampaignEditorDialog::_save_draft);
    connect(m_scheduleButton, &QPushButton::clicked, this, &CampaignEditorDialog::_schedule_campaign);
    connect(m_sendButton, &QPushButton::clicked, this, &CampaignEditorDialog::_send_now);
    connect(m_refreshButton, &QPushButton::clicked, this, [this] {
        // The token editor goes first, because _refresh_preview renders through it. This path does
        // not wait for the timer.
        m_tokenEditor->refresh_preview_values();
        _refresh_preview();
    });
    connect(m_collapseCheck, &QCheckBox::toggled, this, &CampaignEditorDialog::onCollapseToggled);
    connect(m_bodyEdit, &QPlainTextEdit::textChanged, this, &CampaignEditorDialog::onBodyChanged);
}

// ---- loading ----

void CampaignEditorDialog::loadSenderDefaults() {
    SettingsManager* settings = get_settings_manager();
    if (const QString name = settings->get_sender_name(); !name.isEmpty())
        m_fromNameEdit->setText(name);
    if (const QString email = settings->get_sender_email(); !email.isEmpty())
        m_fromEmailEdit->setText(email);
    // With neither default stored no field changes and no textChanged arrives, so the header is
    // brought up to date by this call.
    updatePreviewHeader();
}

// Fills the editor from m_campaign. The template is sought first in the content data, which also
// carries the field values, then through the template id; if both fail and there is a body, the
// raw HTML editor is shown. A problem on the way is logged and moves on to the next choice, so the
// campaign still opens.
void CampaignEditorDialog::loadCampaign() {
    const Campaign& c = *m_campaign;
    m_nameEdit->setText(c.name());
    // Set before a template is selected below: onTemplateSelected puts in the template's subject
    // only while this field is empty, so the stored subject survives.
    m_subjectEdit->setText(c.subject());
    // Long texts open at their start, not scrolled to their end.
    m_nameEdit->setCursorPosition(0);
    m_subjectEdit->setCursorPosition(0);
    setBody(c.body());
    if (c.from_name())
        m_fromNameEdit->setText(*c.from_name());
    if (c.from_email())
        m_fromEmailEdit->setText(*c.from_email());

    bool restored = false;
    if (c.content_data() && !c.content_data()->isEmpty()) {
        QString error;
        if (std::optional<CampaignContent> content = read_content_data(*c.content_data(), &error)) {
            if (const BuiltinTemplate* templ = find_builtin_template(content->template_name)) {
                m_selectedTemplate = *templ;
                m_gallery->select_template_by_name(templ->name);
                // The template goes in before the values, since the values belong to its fields.
                m_tokenEditor->set_template(templ);
                if (!content->token_values.isEmpty())
                    m_tokenEditor->set_values(content->token_values);
                restored = true;
            } else {
                // Not the end of the attempt: restored stays false, so the template id and then
                // the raw HTML are tried.
                logger()->warn("Campaign content_data names unknown template: {}",
                               content->template_name.toStdString());
            }
        } else if (!error.isEmpty()) {
            logger()->warn("Failed to parse campaign content_data: {}", error.toStdString());
        }
    }
    // An empty result or an exception leaves restored false, and the stored body is then offered
    // as raw HTML.
    if (!restored && c.template_id()) {
        try {
            if (std::optional<EmailTemplate> stored = EmailTemplateRepository(m_session).get_by_id(*c.template_id())) {
                m_gallery->select_template_by_name(stored->name());
                restored = true;
            }
        } catch (const std::exception& e) {
            logger()->warn("Error loading the campaign's template record: {}", e.what());
        }
    }
    // A campaign with neither a template nor a body does not get the raw editor; the gallery is
    // where its content starts.
    if (!restored && !c.body().isEmpty()) {
        m_bodyGroup->show();
        logger()->info("Using raw HTML editor for legacy campaign (no content_data)");
    }
    if (c.segment_id()) {
        m_segmentRadio->setChecked(true);
        const int index = m_segmentCombo->findData(QVariant::fromValue(*c.segment_id()));
        if (index >= 0)
            m_segmentCombo->setCurrentIndex(index);
    } else {
        m_allRadio->setChecked(true);
    }
    // Called outright, because setChecked and setCurrentIndex emit nothing when the widget is
    // already in the state asked for.
    m_recipientsTab->update_summary();
    _refresh_preview();
    m_tabs->setCurrentIndex(DETAILS_TAB);
    showBookedRun();
}

// Shows or hides the notice about the next booked run. A failed read is logged and treated as no
// run, so it does not keep the editor from opening. Past the check for a run, m_campaign is known
// to be set, since the run is only read when it is.
void CampaignEditorDialog::showBookedRun() {
    std::optional<CampaignScheduler::BookedRun> run;
    try {
        if (m_campaign && m_campaign->id)
            run = CampaignScheduler::next_booked_run(m_session, *m_campaign->id);
    } catch (const std::exception& e) {
        logger()->error("Failed to read the booked runs of campaign {}: {}", m_campaign->id.value_or(0), e.what());
    }
    if (!run) {
        m_bookedLabel->hide();
        return;
    }
    const QString when = bookedRunText(*run);
    // The two texts follow saveAsDraftRecord: it refuses to change a sent campaign, so its run can
    // only be stopped elsewhere, while saving an unsent one cancels the run.
    if (m_campaign->status() == QLatin1String("sent"))
        m_bookedLabel->setText(QStringLiteral("Sent. Its next run is booked for %1 and goes out with the content it "
                                              "was sent with. Cancel Schedule on the Campaigns page stops it.")
                                   .arg(when));
    else
        m_bookedLabel->setText(QStringLiteral("Scheduled: a run is booked for %1. Saving this campaign as a draft "
                                              "cancels that run.")
                                   .arg(when));
    m_bookedLabel->show();
}

// ---- templates ----

void CampaignEditorDialog::onTemplateSelected(const BuiltinTemplate& templ) {
    // Selecting is the light step: it changes what is previewed and fills the subject only if that
    // is empty. The token editor's template and the raw body are left alone until
    // onTemplateConfirmed.
    m_selectedTemplate = templ;
    logger()->debug("Template selected: {}", templ.name.toStdString());
    if (m_subjectEdit->text().isEmpty() && !templ.subject_template.isEmpty()) {
        m_subjectEdit->setText(templ.subject_template);
        m_subjectEdit->setCursorPosition(0);
    }
    _refresh_preview();
}

// Applies the template in full. Unlike a mere selection, it replaces a subject already typed
// whenever the template brings one, then sets the token fields and the body and moves on to the
// details tab.
void CampaignEditorDialog::onTemplateConfirmed(const BuiltinTemplate& templ) {
    // The argument is a reference and could point at data that the calls below replace,
    // m_selectedTemplate among them, so the method works on its own copy.
    const BuiltinTemplate chosen = templ;
    m_selectedTemplate = chosen;
    if (!chosen.subject_template.isEmpty())
        m_subjectEdit->setText(chosen.subject_template);
    m_tokenEditor->set_template(&chosen);
    // Keeps the raw editor in step with the template. While a template is selected, previews and
    // saves render from the template and not from this text.
    setBody(chosen.html_body);
    _refresh_preview();
    m_tabs->setCurrentIndex(DETAILS_TAB);
    // Shown from its start (the tab's focus may have selected it all, which shows its end).
    m_subjectEdit->setCursorPosition(0);
    logger()->info("Template confirmed and applied: {}", chosen.name.toStdString());
}

void CampaignEditorDialog::onPreviewRequested(const BuiltinTemplate& templ) {
    // Copied so that the dialog, which runs its own event loop in exec(), does not depend on the
    // caller's reference staying valid.
    const BuiltinTemplate previewed = templ;
    TemplatePreviewDialog dialog(previewed, this);
    // "Use This Template" takes the template as the gallery's "Use Template" does: chosen there, its fields made.
    connect(&dialog, &TemplatePreviewDialog::template_selected, this, [this](const BuiltinTemplate& t) {
        const BuiltinTemplate chosen = t;
        // If the gallery does not select a template of that name, the selection step is run by
        // hand. The confirmation follows in both cases and applies subject, fields and body.
        if (!m_gallery->select_template_by_name(chosen.name))
            onTemplateSelected(chosen);
        onTemplateConfirmed(chosen);
    });
    dialog.exec();
}

// ---- preview ----

QString CampaignEditorDialog::subject_to_store() const {
    // Gives the subject as it goes into the database, with surrounding spaces removed. Without a
    // template that is the typed text: "  Spring news " is stored as "Spring news". With one, the
    // content fields are filled in as well.
    const QString typed = m_subjectEdit->text().trimmed();
    if (!m_selectedTemplate)
        return typed;
    // A subject typed over the template's takes the content fields as the body does.
    if (!typed.isEmpty() && typed != m_selectedTemplate->subject_template)
        return m_tokenEditor->render_text(typed, false).trimmed();
    // Reached when the field is empty or still holds the template's own subject. An empty field
    // with a template selected therefore yields the template's subject, not an empty one.
    return m_tokenEditor->render_subject(&*m_selectedTemplate, false).trimmed();
}

// Made anew at each call, so the date is that of the refresh and not of the moment the editor
// opened.
SystemTokens CampaignEditorDialog::previewTokens() {
    return tokens::preview_system_tokens(tokens::organization_name(), tokens::organization_address(),
                                         QDate::currentDate());
}

void CampaignEditorDialog::updatePreviewHeader() {
    // The subject as it will be stored, with the sample subscriber's values where it is personalised.
    const QString subject = previewTokens().fill_text(subject_to_store());
    m_previewSubject->setText(subject.isEmpty() ? QStringLiteral("(No subject)") : subject);
    const QString name = m_fromNameEdit->text().trimmed();
    const QString email = m_fromEmailEdit->text().trimmed();
    // A name without an address counts as no sender: "Newsletter" with an empty email field shows
    // "(No sender)". The two-argument arg() fills both places in one pass, so a "%2" typed in the
    // name is shown as typed.
    if (!name.isEmpty() && !email.isEmpty())
        m_previewFrom->setText(QStringLiteral("%1 <%2>").arg(name, email));
    else if (!email.isEmpty())
        m_previewFrom->setText(email);
    else
        m_previewFrom->setText(QStringLiteral("(No sender)"));
}

void CampaignEditorDialog::schedulePreview() {
    m_previewTimer->start();
}

// Renders at once. Edits that come in quick succession should go through schedulePreview instead.
void CampaignEditorDialog::_refresh_preview() {
    // Drops a refresh that is still waiting, which would only repeat this one.
    m_previewTimer->stop();
    updatePreviewHeader();
    // A selected template outranks the raw body, in the same order as saveAsDraftRecord, so the
    // preview shows the content that a save would store. The true asks for the preview rendering;
    // saving passes false.
    if (m_selectedTemplate)
        m_previewHtml = m_tokenEditor->render_template(&*m_selectedTemplate, true);
    else if (const QString body = actual_body(); !body.isEmpty())
        m_previewHtml = previewTokens().fill_html(body); // a raw-HTML campaign is personalised as sent
    else
        m_previewHtml = placeholder_html();
    m_browser->set_campaign_html(m_previewHtml);
    logger()->debug("Preview refreshed");
}

// ---- raw HTML body ----

QString CampaignEditorDialog::actual_body() const {
    // While collapsed, the editor holds shortened text and the real HTML is in m_fullBody. Reading
    // the editor then would save the campaign without its embedded images.
    return m_bodyCollapsed ? m_fullBody : m_bodyEdit->toPlainText();
}

// Replaces the body and keeps three things in agreement: m_fullBody has the whole HTML,
// m_bodyCollapsed says whether the editor shows the shortened form, and the editor is read-only
// exactly when it does.
void CampaignEditorDialog::setBody(const QString& html) {
    m_fullBody = html;
    // Without the blocker, setPlainText would call onBodyChanged before m_bodyCollapsed is set,
    // and the shortened text would be copied over m_fullBody.
    const QSignalBlocker block(m_bodyEdit);
    if (m_collapseCheck->isChecked()) {
        m_bodyEdit->setPlainText(collapse_embedded_images(html));
        // An edit to the shortened text could not be carried back into the full HTML.
        m_bodyEdit->setReadOnly(true);
        m_bodyCollapsed = true;
    } else {
        m_bodyEdit->setPlainText(html);
        m_bodyEdit->setReadOnly(false);
        m_bodyCollapsed = false;
    }
}

void CampaignEditorDialog::onBodyChanged() {
    // In the collapsed state the editor's text is not the body and must not reach m_fullBody.
    if (!m_bodyCollapsed)
        m_fullBody = m_bodyEdit->toPlainText();
    // Only a raw-HTML campaign previews its body; with a template the body editor feeds nothing.
    if (!m_selectedTemplate)
        schedulePreview();
}

// Switches between the full and the shortened text. actual_body() gives the same HTML before and
// after, so the signals are blocked and no preview is scheduled.
void CampaignEditorDialog::onCollapseToggled(bool checked) {
    const QSignalBlocker block(m_bodyEdit);
    // Testing m_bodyCollapsed as well keeps a second collapse from taking the shortened text for
    // the full body. The full text is read before the editor is overwritten.
    if (checked && !m_bodyCollapsed) {
        m_fullBody = m_bodyEdit->toPlainText();
        m_bodyEdit->setPlainText(collapse_embedded_images(m_fullBody));
        m_bodyEdit->setReadOnly(true);
        m_bodyCollapsed = true;
    } else if (!checked && m_bodyCollapsed) {
        m_bodyEdit->setPlainText(m_fullBody);
        m_bodyEdit->setReadOnly(false);
        m_bodyCollapsed = false;
    }
}

// ---- validation ----

QStringList CampaignEditorDialog::unfilledTokens() const {
    // Lists the tokens that would still stand in the message once the content fields are filled
    // in. A raw HTML campaign has no such fields and gives an empty list.
    if (!m_selectedTemplate)
        return {};
    QStringList left;
    // Rendered as for saving, so a token left in the result has no value yet.
    const QString body = m_tokenEditor->render_template(&*m_selectedTemplate, false);
    // System tokens are passed over, as they are not content fields for the user to fill. The line
    // break keeps the end of the body and the start of the subject from being read together as one
    // token.
    for (const QString& token : tokens::find_tokens(body + QStringLiteral("\n") + subject_to_store()))
        if (!SYSTEM_TOKENS.contains(token))
            left.append(token);
    // A field that is a link's whole target, left empty, is unfilled too: its button would go nowhere.
    for (const QString& token : m_tokenEditor->empty_link_fields(&*m_selectedTemplate))
        if (!left.contains(token))
            left.append(token);
    return left;
}

// Returns the first problem as a message for the user, or an empty string if the campaign may go
// on to scheduling or sending. The check that renders the template comes last, after the simple
// field checks.
QString CampaignEditorDialog::validateForSend() const {
    const QString email = m_fromEmailEdit->text().trimmed();
    if (m_nameEdit->text().trimmed().isEmpty())
        return QStringLiteral("Please enter a campaign name.");
    if (m_subjectEdit->text().trimmed().isEmpty())
        return QStringLiteral("Please enter an email subject.");
    if (email.isEmpty())
        return QStringLiteral("Please enter a sender email address.");
    if (!matches_email_regex(email))
        return QStringLiteral("Please enter a valid sender email address.");
    if (!m_selectedTemplate && actual_body().isEmpty())
        return QStringLiteral("Please select a template from the gallery.");
    // A null segment id is what loadCampaign reads as all recipients, so an empty choice under the
    // segment button has to be stopped here.
    if (m_segmentRadio->isChecked() && !m_recipientsTab->chosen_segment_id())
        return QStringLiteral("Please select a segment to send to.");
    if (const QStringList left = unfilledTokens(); !left.isEmpty()) {
        QStringList braced;
        for (const QString& t : left)
            braced.append(tokens::braced(t));
        return QStringLiteral("These content fields are still unfilled: %1.\n\nConfirm the template with \"Use "
                              "Template\" and fill in its fields, or remove the tokens from the subject.")
            .arg(braced.join(QStringLiteral(", ")));
    }
    return {};
}

// ---- saving ----

bool CampaignEditorDialog::saveAsDraftRecord(const char* log_line, bool ask) {
    // The save behind all three buttons. It returns true once the record is committed and
    // m_campaign holds it. On false the user has already been shown the reason or has declined the
    // question, so callers simply return.
    if (const QString fieldError = m_tokenEditor->validate_fields(); !fieldError.isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Validation Error"), fieldError);
        return false;
    }
    const QString name = m_nameEdit->text().trimmed();
    QString body;
    std::optional<QString> content;
    if (m_selectedTemplate) {
        body = m_tokenEditor->render_template(&*m_selectedTemplate, false);
        // The template's name and field values are stored beside the rendered body, because
        // loadCampaign needs them to build the fields again.
        content = write_content_data({m_selectedTemplate->name, m_tokenEditor->get_values()});
    } else if (const QString actual = actual_body(); !actual.isEmpty()) {
        body = actual;
        // Content data that could not be turned back into a template, such as one naming an
        // unknown template, is carried over and not wiped by the save.
        if (m_campaign && m_campaign->content_data())
            content = m_campaign->content_data();
    }
    const QString subject = subject_to_store();
    CampaignRepository repository(m_session);
    try {
        // The stored row decides: a scheduler or another screen may have moved it since the editor opened.
        std::optional<Campaign> stored;
        if (m_campaign && m_campaign->id) {
            stored = repository.get_by_id(*m_campaign->id);
            if (!stored)
                throw std::runtime_error("the campaign no longer exists");
        }
        // A campaign not stored yet counts as a draft, which lets it pass the status checks below.
        const QString status = stored ? stored->status() : QStringLiteral("draft");
        if (status == QLatin1String("sending")) {
            MessageBox::warning(this, QStringLiteral("Validation Error"),
                                QStringLiteral("This campaign is being sent and cannot be changed now."));
            return false;
        }
        std::optional<CampaignScheduler::BookedRun> booked;
        if (stored)
            booked = CampaignScheduler::next_booked_run(m_session, *stored->id);
        if (status == QLatin1String("sent")) {
            MessageBox::warning(
                this, QStringLiteral("Validation Error"),
                booked ? QStringLiteral("This campaign has already been sent and cannot be changed.\n\nIts next run, "
                                        "booked for %1, goes out with the content it was sent with. To stop it, use "
                                        "Cancel Schedule on the Campaigns page. To send new content, use Duplicate "
                                        "there and schedule the copy.")
                             .arg(bookedRunText(*booked))
                       : QStringLiteral("This campaign has already been sent and cannot be changed. Use "
                                        "Duplicate on the Campaigns page to reuse its content."));
            return false;
        }
        // A draft has nothing booked: the save cancels the booked run, so it asks first, naming that run.
        m_cancelledRun.clear();
        if (booked) {
            const QString when = bookedRunText(*booked);
            // Without ask the run is cancelled with no question. "No" is the default button, so
            // pressing Enter keeps the run, and nothing has been written by then.
            if (ask &&
                MessageBox::question(this, QStringLiteral("Save as Draft"),
                                     QStringLiteral("Save '%1' as a draft?\n\nThe run booked for %2 will not go out.")
                                         .arg(stored->name(), when),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
                return false;
            // _save_draft adds this to its closing message; left empty, it means that no run was
            // cancelled.
            m_cancelledRun = when;
        }
        // Every value is checked on a copy first, so a refusal leaves nothing changed.
        Campaign record = stored ? *stored : Campaign();
        // For an existing campaign the copy starts from the row just read, so whatever is not set
        // below keeps its database value and not the one from when the editor opened.
        record.set_name(name);
        record.set_subject(subject);
        record.set_body(body);
        record.set_content_data(content);
        record.set_from_name(trimmedOrNull(m_fromNameEdit->text()));
        record.set_from_email(trimmedOrNull(m_fromEmailEdit->text()));
        record.set_segment_id(m_recipientsTab->chosen_segment_id());

        if (record.id) {
            // The save stands only on the status it was read with: this conditional write takes the database's
            // write lock, so no send claims the campaign until the save is committed.
            if (!CampaignRepository(m_session).touch_if_status(*record.id, status)) {
                // Say the row was read as "draft" and a send then made it "sending": the
                // conditional write finds no match, and the rollback ends the transaction before
                // anything of the record is stored.
                m_session.rollback();
                MessageBox::warning(this, QStringLiteral("Validation Error"),
                                    QStringLiteral("This campaign changed while it was open (a send may have "
                                                   "started) and was not saved. Close the editor and open it again."));
                return false;
            }
            // A draft must not stay due: its booked runs go in the same commit as the save, through the scheduler
            // that runs them.
            get_scheduler(&m_session).cancel_campaign_runs(m_session, *record.id);
            // Cleared along with the runs, so the draft does not keep a planned time for which
            // nothing is booked.
            record.set_scheduled_for(std::nullopt);
        }
        // Whatever status got past the checks above, meaning any but "sending" and "sent", becomes
        // a draft.
        record.set_status(CampaignStatus::DRAFT);
        if (record.id)
            repository.update(record);
        else
            repository.create(record);
        m_session.commit();
        // Taken over only after the commit, so a failed save leaves the old record in place. From
        // here on a new campaign has its id, and the next save updates that row instead of
        // creating a second one.
        m_campaign = record;
        // The format arrives as an argument, so fmt cannot check it at compile time. It needs one
        // placeholder, for the id.
        logger()->info(fmt::runtime(log_line), *record.id);
        return true;
    } catch (const InvalidArgument& e) {
        // Caught ahead of the general handler so that a refused value is shown in its own words
        // and not as a database failure.
        m_session.rollback();
        MessageBox::warning(this, QStringLiteral("Validation Error"), e.message());
    } catch (const std::exception& e) {
        report_database_failure(this, m_session, QStringLiteral("Failed to save campaign: %1"), e);
    }
    return false;
}

// A draft is held to less than a send: a name and a subject are asked for here, while
// validateForSend also wants a sender, a chosen segment and filled tokens.
void CampaignEditorDialog::_save_draft() {
    if (m_nameEdit->text().trimmed().isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Validation Error"), QStringLiteral("Please enter a campaign name."));
        return;
    }
    // Tests the subject as it will be stored, so with a template an empty field passes if the
    // template's own subject gives some text. validateForSend, by contrast, wants text in the
    // field itself.
    if (subject_to_store().isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Validation Error"), QStringLiteral("Please enter an email subject."));
        return;
    }
    if (!saveAsDraftRecord("Campaign saved as draft: {}", true))
        return;
    QString saved = QStringLiteral("Campaign '%1' has been saved as a draft.").arg(m_campaign->name());
    if (!m_cancelledRun.isEmpty())
        saved += QStringLiteral(" The run booked for %1 was cancelled.").arg(m_cancelledRun);
    MessageBox::information(this, QStringLiteral("Draft Saved"), saved);
    emit campaign_saved(int(*m_campaign->id));
    accept();
}

// The campaign is stored before the schedule dialog opens. That save cancels earlier booked runs,
// so the dialog starts from a draft with nothing booked; closing it without a booking leaves the
// editor open on that draft.
void CampaignEditorDialog::_schedule_campaign() {
    if (const QString error = validateForSend(); !error.isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Validation Error"), error);
        return;
    }
    if (!saveAsDraftRecord("Campaign saved for scheduling: {}"))
        return;
    try {
        CampaignScheduler& scheduler = get_scheduler(&m_session);
        CampaignScheduleDialog dialog(*m_campaign, scheduler, this);
        // Set by the signal while exec() runs, so a booking is told from a plain close without
        // looking at the dialog's result code.
        std::optional<qint64> scheduledId;
        connect(&dialog, &CampaignScheduleDialog::scheduled, this,
                [&scheduledId](const ScheduledCampaign& schedule) { scheduledId = schedule.campaign_id(); });
        dialog.exec();
        if (scheduledId) {
            emit campaign_saved(int(*scheduledId));
            accept();
        }
    } catch (const std::exception& e) {
        report_database_failure(this, m_session, QStringLiteral("Failed to schedule campaign: %1"), e);
    }
}

// Validates and stores the campaign, then hands the stored record to the send dialog. Whether the
// editor closes afterwards depends on how far the run got.
void CampaignEditorDialog::_send_now() {
    if (const QString error = validateForSend(); !error.isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Validation Error"), error);
        return;
    }
    if (!saveAsDraftRecord("Campaign saved for sending: {}"))
        return;
    // Both stay null if the provider is not configured or its services do not start. The send
    // dialog is opened with them all the same.
    std::shared_ptr<EmailSenderProtocol> sender;
    std::shared_ptr<RateLimiter> limiter;
    try {
        std::shared_ptr<EmailProvider> provider = get_email_provider();
        if (provider->is_configured()) {
            if (std::optional<EmailServices> services = provider->get_services()) {
                sender = services->sender;
                limiter = services->rate_limiter;
            } else {
                logger()->warn("Email provider configured but services failed to initialize");
            }
        } else {
            logger()->info("{} not configured - send dialog will show validation error",
                           provider->get_provider_type().toUpper().toStdString());
        }
    } catch (const std::exception& e) {
        // The send dialog still opens and shows its failed service check.
        logger()->error("Failed to load email services: {}", e.what());
    }
    try {
        SendCampaignDialog dialog(m_session, *m_campaign, sender, limiter, m_recipientsTab->chosen_segment_id(), this);
        // Has three states: unset when the dialog closed without a completed run, false for a run
        // that ended with failures, and true for a clean one. Unset leaves the editor open as it
        // was.
        std::optional<bool> outcome;
        connect(&dialog, &SendCampaignDialog::send_completed, this,
                [this, &outcome](qint64 id, bool success, const QString& summary) {
                    outcome = success;
                    // Passed on as the editor's own signal while the send dialog is still running,
                    // so listeners need not wait for it to close.
                    emit send_completed(id, success, summary);
                });
        dialog.exec();
        if (!outcome)
            return;
        // A run that reached anyone, clean or partly failed, is the campaign's send: what is left of it goes
        // through the Campaigns page (Retry Send, Send to Failed Recipients), never a second send of the whole list
        // from here. A run that reached no one leaves the editor open to mend the settings and send again.
        std::optional<Campaign> again = CampaignRepository(m_session).get_by_id(*m_campaign->id);
        // A failed run that reached 40 of 100 recipients has a sent count above 0 and closes the
        // editor; one that reached nobody keeps it open. A campaign deleted in the meantime closes
        // it too, and that is tested before its deliveries are counted.
        if (*outcome || !again || DeliveryAccount::of_campaign(m_session, *m_campaign->id).sent > 0) {
            emit campaign_saved(int(*m_campaign->id));
            accept();
            return;
        }
        // Takes over what the run wrote to the row, such as its new status, before the user tries
        // again.
        m_campaign = again;
    } catch (const std::exception& e) {
        report_database_failure(this, m_session, QStringLiteral("Failed to send campaign: %1"), e);
    }
}

} // namespace vonnel
