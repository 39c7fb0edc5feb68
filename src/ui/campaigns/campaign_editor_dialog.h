#pragma once

#include "models/campaign.h"
#include "services/system_tokens.h"
#include "templates/builtin_templates.h"
#include "ui/components/clamped_label.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTabWidget;
class QTimer;

namespace vonnel {

class CampaignRecipientsTab;
class SafeTextBrowser;
class Session;
class TemplateGalleryWidget;
class TokenEditorWidget;

// Writes a campaign: a built-in template or raw HTML, its content fields, name, subject, sender and recipients,
// with a live preview. Saves a draft, saves and schedules, or saves and sends, committing by itself; accepted
// after a draft is saved, a schedule is made, or a send fully succeeds.
class CampaignEditorDialog : public HelpButtonMixin<CampaignEditorDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "campaign_editor";
    static constexpr const char* GEOMETRY_ID = "campaign_editor";
    enum Tab { TEMPLATE_TAB = 0, DETAILS_TAB = 1, RECIPIENTS_TAB = 2 };
    // How long typing waits before the preview renders again.
    static constexpr int PREVIEW_DELAY_MS = 40;

    CampaignEditorDialog(Session& session, std::optional<Campaign> campaign = std::nullopt, QWidget* parent = nullptr);

    void done(int result) override;

    const std::optional<Campaign>& campaign() const { return m_campaign; }
    const BuiltinTemplate* selected_template() const { return m_selectedTemplate ? &*m_selectedTemplate : nullptr; }
    bool body_collapsed() const { return m_bodyCollapsed; }
    // The raw-HTML body that previews and saves use (the full text while the view is collapsed).
    QString actual_body() const;
    // The subject a save would store now.
    QString subject_to_store() const;

    TemplateGalleryWidget* gallery() const { return m_gallery; }
    TokenEditorWidget* token_editor() const { return m_tokenEditor; }
    QTabWidget* tabs() const { return m_tabs; }
    QLineEdit* name_edit() const { return m_nameEdit; }
    QLineEdit* subject_edit() const { return m_subjectEdit; }
    QLineEdit* from_name_edit() const { return m_fromNameEdit; }
    QLineEdit* from_email_edit() const { return m_fromEmailEdit; }
    QGroupBox* body_group() const { return m_bodyGroup; }
    QCheckBox* collapse_check() const { return m_collapseCheck; }
    QPlainTextEdit* body_edit() const { return m_bodyEdit; }
    QRadioButton* all_radio() const { return m_allRadio; }
    QRadioButton* segment_radio() const { return m_segmentRadio; }
    QComboBox* segment_combo() const { return m_segmentCombo; }
    QLabel* summary_label() const { return m_summaryLabel; }
    // Names the run booked for the campaign; hidden when none is.
    QLabel* booked_label() const { return m_bookedLabel; }
    QLabel* preview_subject_label() const { return m_previewSubject; }
    QLabel* preview_from_label() const { return m_previewFrom; }
    SafeTextBrowser* preview_browser() const { return m_browser; }
    QPushButton* save_button() const { return m_saveButton; }
    QPushButton* schedule_button() const { return m_scheduleButton; }
    QPushButton* send_button() const { return m_sendButton; }
    QPushButton* cancel_button() const { return m_cancelButton; }
    // The HTML last put into the preview.
    const QString& preview_html() const { return m_previewHtml; }

    // The three save actions (their buttons' slots).
    void _save_draft();
    void _schedule_campaign();
    void _send_now();
    // Renders the preview now; typing schedules it after PREVIEW_DELAY_MS.
    void _refresh_preview();

    static QString placeholder_html();

signals:
    void campaign_saved(int campaign_id);
    // The send dialog's report, passed on when a send from the editor ends (summary as that dialog words it).
    void send_completed(qint64 campaign_id, bool success, const QString& summary);

private:
    void buildLayout();
    QWidget* buildDetailsTab();
    QWidget* buildRecipientsTab();
    QWidget* buildPreviewPanel();
    void connectSignals();
    void loadSenderDefaults();
    void loadCampaign();
    void showBookedRun();

    void onTemplateSelected(const BuiltinTemplate& templ);
    void onTemplateConfirmed(const BuiltinTemplate& templ);
    void onPreviewRequested(const BuiltinTemplate& templ);
    // The sample subscriber's system tokens with the organisation as the settings hold it now.
    static SystemTokens previewTokens();
    void updatePreviewHeader();
    void schedulePreview();
    void setBody(const QString& html);
    void onBodyChanged();
    void onCollapseToggled(bool checked);

    // The first failed check for Schedule and Send Now, as the message to show; empty when all pass.
    QString validateForSend() const;
    // Content tokens that the stored body or subject would still hold.
    QStringList unfilledTokens() const;
    // Builds the record from the form and stores it as a draft; false when refused or failed (already shown).
    // ask: a save that cancels a booked run asks first (Save as Draft); Schedule and Send Now replace that run.
    bool saveAsDraftRecord(const char* log_line, bool ask = false);

    Session& m_session;
    std::optional<Campaign> m_campaign;
    std::optional<BuiltinTemplate> m_selectedTemplate;
    QString m_fullBody;
    bool m_bodyCollapsed = false;
    QString m_previewHtml;

    TemplateGalleryWidget* m_gallery = nullptr;
    TokenEditorWidget* m_tokenEditor = nullptr;
    QSplitter* m_splitter = nullptr;
    QTabWidget* m_tabs = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_subjectEdit = nullptr;
    QLineEdit* m_fromNameEdit = nullptr;
    QLineEdit* m_fromEmailEdit = nullptr;
    QGroupBox* m_bodyGroup = nullptr;
    QCheckBox* m_collapseCheck = nullptr;
    QPlainTextEdit* m_bodyEdit = nullptr;
    CampaignRecipientsTab* m_recipientsTab = nullptr;
    QButtonGroup* m_recipientGroup = nullptr;
    QRadioButton* m_allRadio = nullptr;
    QRadioButton* m_segmentRadio = nullptr;
    QComboBox* m_segmentCombo = nullptr;
    QLabel* m_consentLabel = nullptr;
    QLabel* m_summaryLabel = nullptr;
    QLabel* m_bookedLabel = nullptr;
    QString m_cancelledRun; // the run the last draft save cancelled, for its message
    ClampedLabel* m_previewSubject = nullptr;
    ClampedLabel* m_previewFrom = nullptr;
    SafeTextBrowser* m_browser = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_scheduleButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    QTimer* m_previewTimer = nullptr;
};

} // namespace vonnel
