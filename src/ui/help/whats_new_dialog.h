#pragma once

#include <QDialog>

class QCheckBox;
class QTextBrowser;

namespace vonnel {

class SafeTextBrowser;

// Release notes of the running version, with a box to stop showing them for this version.
class WhatsNewDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* APP_VERSION = "1.0.0";
    static constexpr const char* SETTINGS_KEY = "whats_new_seen_version";

    // notes_file: the release notes to show; empty means whats-new.md of the guide folder, else the built-in one.
    explicit WhatsNewDialog(QWidget* parent = nullptr, const QString& notes_file = QString());

    static bool should_show();
    static void mark_seen();
    static QString default_notes_file();
    // The notes' small Markdown dialect; the text is escaped first, so markup in the file shows as typed.
    static QString _markdown_to_html(const QString& markdown);
    static QString fallback_html();

    QTextBrowser* browser() const;
    QCheckBox* dont_show_box() const { return m_dontShow; }

private:
    void onClose();
    void loadNotes(const QString& file);

    SafeTextBrowser* m_browser;
    QCheckBox* m_dontShow;
};

} // namespace vonnel
