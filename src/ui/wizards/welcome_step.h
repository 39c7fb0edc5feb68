#pragma once

#include "ui/wizards/base_wizard_step.h"

namespace vonnel {

// The wizard's first page: what the wizard will ask for.
class WelcomeStep : public BaseWizardStep {
    Q_OBJECT
public:
    explicit WelcomeStep(QWidget* parent = nullptr);

    QString title() const override { return QStringLiteral("Welcome"); }
    QString description() const override { return QStringLiteral("Introduction to the setup wizard"); }
    bool validate() override { return true; }
    bool save() override;

protected:
    void _setup_ui() override;
};

} // namespace vonnel
