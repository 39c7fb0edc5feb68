#pragma once

#include <QDialog>

namespace vonnel {

class SettingsManager;

// First-run set-up. On Finish it emits wizard_completed (a CSV path or empty text) before it accepts;
// it never marks set-up complete itself.
class GettingStartedWizard : public QDialog {
    Q_OBJECT
public:
    explicit GettingStartedWizard(SettingsManager* settings, QWidget* parent = nullptr);

signals:
    void wizard_completed(const QString& import_file);

private:
    void finish();

    SettingsManager* m_settings;
};

} // namespace vonnel
