#pragma once

#include "models/campaign.h"

#include <QDialog>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vonnel {

class Session;

// Writes a campaign. Accepted when the campaign was saved as a draft, scheduled, or sent without a failure;
// it saves and commits by itself. For now it edits the name, subject and HTML body and saves drafts.
class CampaignEditorDialog : public QDialog {
    Q_OBJECT
public:
    CampaignEditorDialog(Session& session, std::optional<Campaign> campaign = std::nullopt, QWidget* parent = nullptr);

    QLineEdit* name_edit() const { return m_nameEdit; }
    QLineEdit* subject_edit() const { return m_subjectEdit; }
    QPlainTextEdit* body_edit() const { return m_bodyEdit; }
    QPushButton* save_button() const { return m_saveButton; }
    const std::optional<Campaign>& campaign() const { return m_campaign; }

    // Validates, stores and commits; accepts the dialog on success, shows the reason otherwise.
    void _save_draft();

private:
    Session& m_session;
    std::optional<Campaign> m_campaign;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_subjectEdit = nullptr;
    QPlainTextEdit* m_bodyEdit = nullptr;
    QPushButton* m_saveButton = nullptr;
};

} // namespace vonnel
