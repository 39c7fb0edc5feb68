#pragma once

#include "ui/wizards/base_wizard_step.h"

#include <QStringList>

class QLabel;

namespace vonnel {

// The last page: a summary of the entries and what to do next.
class CompletionStep : public BaseWizardStep {
    Q_OBJECT
public:
    explicit CompletionStep(QWidget* parent = nullptr);

    QString title() const override { return QStringLiteral("Complete"); }
    QString description() const override { return QStringLiteral("Setup complete - review and finish"); }
    bool validate() override { return true; }
    bool save() override;
    void on_enter() override;

    // record: shaped like the wizard's record of all steps.
    void set_summary_data(const OrderedJson& record);
    // Display names of secrets the chosen provider needs and nobody holds; each gets a line of the summary.
    void set_missing_secrets(const QStringList& names);
    static QString summary_text(const OrderedJson& record);
    QLabel* summary_label() const { return m_summary; }

protected:
    void _setup_ui() override;

private:
    QString summaryLines() const;

    OrderedJson m_record = OrderedJson::object();
    QStringList m_missingSecrets;
    QLabel* m_summary = nullptr;
};

} // namespace vonnel
