#pragma once

#include <QDialog>

class QCheckBox;
class QTextBrowser;

namespace vonnel {

// Release notes of the running version, with a box to stop showing them for this version.
class WhatsNewDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* APP_VERSION = "1.0.0";
    static constexpr const char* SETTINGS_KEY = "whats_new_seen_version";

    explicit WhatsNewDialog(QWidget* parent = nullptr);

    static bool should_show();

private:
    void onClose();
    static void markSeen();

    QTextBrowser* m_browser;
    QCheckBox* m_dontShow;
};

} // namespace vonnel
