#pragma once

#include <QLabel>
#include <QStringList>

namespace vonnel {

// The status bar's notice of send runs nobody watched (scheduled, recurring, overdue), beside the counts and never
// hidden by the bar's messages. The newest report is shown, shortened to the notice's room; every unread one is
// whole in the tooltip and, on a click, in a box. It stays until the user has read it.
class RunReportNotice : public QLabel {
    Q_OBJECT
public:
    explicit RunReportNotice(QWidget* parent = nullptr);

    void add_report(const QString& report);
    const QStringList& unread() const { return m_reports; }
    // Shows the unread reports in a box and clears the notice (what a click does).
    void read();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

private:
    void updateText();
    QString suffix() const;

    QStringList m_reports;
};

} // namespace vonnel
