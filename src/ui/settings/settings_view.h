#pragma once

#include <QWidget>

namespace vonnel {

// The settings page. The main window calls cleanup() when it closes so that a running
// connection test does not outlive the window.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);

    void cleanup();

signals:
    void settings_saved();
};

} // namespace vonnel
