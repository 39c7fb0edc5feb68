/*
 * Gathers reports in a list and shows the last one on a single line, elided to the label's width.
 * add_report appends and shows the label; read, which a left press also calls, empties the list,
 * hides the label and opens the box. The text depends on both the list and the width, so
 * updateText runs after a change of either.
 */
#include "ui/components/run_report_notice.h"

#include "ui/components/message_box.h"
#include "ui/components/plain_tool_tip.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <algorithm>

namespace vonnel {

RunReportNotice::RunReportNotice(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    // At most a share of the bar, so the bar's own messages keep room; what does not fit is shortened here,
    // never cut under the counts.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    hide();
}

void RunReportNotice::add_report(const QString& report) {
    m_reports << report;
    updateText();
    updateGeometry();
    show();
}

void RunReportNotice::read() {
    if (m_reports.isEmpty())
        return;
    // Copied and cleared before the box opens: a report added while it is up then starts a new
    // list and shows the notice again, instead of being wiped unread.
    const QStringList reports = m_reports;
    m_reports.clear();
    updateText();
    hide();
    MessageBox::information(window(), reports.size() == 1 ? QStringLiteral("Scheduled Run")
                                                          : QStringLiteral("Scheduled Runs"),
                            reports.join(QStringLiteral("\n\n")));
}

void RunReportNotice::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        read();
        return;
    }
    QLabel::mousePressEvent(event);
}

void RunReportNotice::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateText();
}

QSize RunReportNotice::minimumSizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("Scheduled run")), QLabel::minimumSizeHint().height());
}

// The width asked for is held to two fifths of the window but does not fall below minimumSizeHint:
// in a window 1000 pixels wide, a line of 700 asks for 400.
QSize RunReportNotice::sizeHint() const {
    const QString line = m_reports.isEmpty() ? QString() : m_reports.last() + suffix();
    int width = fontMetrics().horizontalAdvance(line) + 2 * margin() + 4;
    if (const QWidget* top = window())
        width = std::min(width, top->width() * 2 / 5);
    return QSize(std::max(width, minimumSizeHint().width()), QLabel::sizeHint().height());
}

QString RunReportNotice::suffix() const {
    return m_reports.size() > 1 ? QStringLiteral(" (%1 reports, click to read)").arg(m_reports.size())
                                : QStringLiteral(" (click to read)");
}

void RunReportNotice::updateText() {
    if (m_reports.isEmpty()) {
        setText(QString());
        setToolTip(QString());
        return;
    }
    const QString line = m_reports.last() + suffix();
    // Elided in the middle, so that shortening spares the report's start and the suffix with the
    // count at the end.
    setText(fontMetrics().elidedText(line, Qt::ElideMiddle, std::max(0, contentsRect().width())));
    setToolTip(plain_tool_tip(m_reports.join(QStringLiteral("\n\n"))));
}

} // namespace vonnel
