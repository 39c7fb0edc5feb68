#pragma once

#include <QWidget>

class QPushButton;

namespace vonnel {

class ClampedLabel;
class SafeTextBrowser;

// The campaign editor's preview: the subject and sender as a mail program lists them, over the email itself. The
// editor fills them.
class CampaignPreviewPanel : public QWidget {
    Q_OBJECT
public:
    explicit CampaignPreviewPanel(QWidget* parent);

    QPushButton* refresh_button() const { return m_refresh; }
    ClampedLabel* subject_label() const { return m_subject; }
    ClampedLabel* from_label() const { return m_from; }
    SafeTextBrowser* browser() const { return m_browser; }

private:
    QPushButton* m_refresh = nullptr;
    ClampedLabel* m_subject = nullptr;
    ClampedLabel* m_from = nullptr;
    SafeTextBrowser* m_browser = nullptr;
};

} // namespace vonnel
