#pragma once

#include <QDialog>

class QTextBrowser;

namespace vonnel {

// The user-guide window: modeless, kept by its owner and reused.
class HelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit HelpDialog(QWidget* parent = nullptr);

    // The guide's browser; owners scroll it with scrollToAnchor().
    QTextBrowser* content_browser() const { return m_browser; }
    void scroll_to_section(const QString& anchor);

    // Every anchor of the guide, sections and subsections, in reading order.
    static QStringList anchors();

private:
    static QString guideHtml();
    QTextBrowser* m_browser;
};

} // namespace vonnel
