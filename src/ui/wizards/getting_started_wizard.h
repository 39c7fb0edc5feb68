#pragma once

#include "ui/mixins/help_button_mixin.h"
#include "utils/ordered_json.h"

#include <QDialog>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vonnel {

class BaseWizardStep;
class CredentialStore;
class SettingsManager;

// First-run set-up in six steps. Entries and position are kept in a progress file between runs (never a
// secret). On Finish it writes the settings and secrets, deletes the progress file and emits
// wizard_completed (a CSV path or empty text) before it accepts; it never marks set-up complete itself.
class GettingStartedWizard : public HelpButtonMixin<GettingStartedWizard, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "getting_started_wizard";
    static constexpr int STEP_COUNT = 6;

    explicit GettingStartedWizard(SettingsManager* settings, QWidget* parent = nullptr);

    // ~/.quarrin-vonnel/wizard_progress.json and the marker file beside it.
    static QString data_folder();
    static QString progress_file_path();
    static bool should_show_wizard();
    static void mark_wizard_complete();

    int current_index() const { return m_index; }
    BaseWizardStep* step(int index) const { return m_steps.at(size_t(index)); }
    QLabel* header_label() const { return m_header; }
    QPushButton* back_button() const { return m_back; }
    QPushButton* skip_button() const { return m_skip; }
    QPushButton* next_button() const { return m_next; }
    QPushButton* cancel_button() const { return m_cancel; }

    // The record of all steps, collected now.
    OrderedJson _collect_all_data() const;
    // The progress file's text for the record at an index: two-space indents, non-ASCII escaped.
    static QString progress_json(int index, const OrderedJson& steps);

signals:
    void wizard_completed(const QString& import_file);

private:
    void focusStep();
    void buildUi();
    void _update_navigation();
    void _go_to_step(int index);
    void onBack();
    void onNext();
    void onSkip();
    void onCancel();
    void _finish_wizard();
    // Writes settings and secrets; false (with a message shown) when an entry is unusable, having written nothing.
    bool _apply_settings(const OrderedJson& record);
    void saveProgress();
    void loadProgress();
    // Hands the completion step the record of all steps and the secrets the chosen provider still lacks.
    void refreshSummary();
    // The chosen provider's secret when neither its field nor the credential store holds it: a resumed wizard
    // has lost what was typed, since the progress file never holds a secret.
    QStringList missingSecrets() const;

    SettingsManager* m_settings;
    std::vector<BaseWizardStep*> m_steps;
    int m_index = 0;
    QLabel* m_header = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_next = nullptr;
};

} // namespace vonnel
