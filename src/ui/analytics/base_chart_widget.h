#pragma once

#include "ui/analytics/chart_data.h"

#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

class QChart;
class QChartView;

namespace vonnel {

// One chart filling the widget: the chart view is the canvas, the chart its single plot area. Subclasses keep
// their data and draw it only when plot() is called.
class BaseChartWidget : public QWidget {
    Q_OBJECT
public:
    static const QStringList DEFAULT_COLORS;

    explicit BaseChartWidget(QWidget* parent = nullptr, QSizeF figsize = QSizeF(6, 4), int dpi = 100);

    void set_title(const QString& title);
    QString title() const { return m_title; }
    // Empties the drawing; the data and the kept title stay for the next plot.
    void clear();
    void refresh();

    QChartView* get_figure() const { return m_view; }
    QChart* get_axes() const { return m_chart; }

    QSize sizeHint() const override { return m_hint; }

    // The colour of data point i: its own when it names one, else the default colour of its position.
    static QString color_for(const QString& own, int index);

signals:
    // Part of the interface for callers; the charts themselves do not react to clicks.
    void data_clicked(int index);

protected:
    // Drawing a subclass adds beyond series and axes, removed with them.
    virtual void clear_extras() {}
    // Empties the drawing and draws the kept title again, as every plot begins.
    void begin_plot();
    // Axis labels must be unique in Qt Charts; a repeated label gets invisible zero-width spaces.
    static QStringList unique_labels(const QStringList& labels);

public:
    // Qt Charts takes titles, labels and legend texts as HTML; names come from the user and stay plain text.
    static QString chart_text(const QString& text) { return text.toHtmlEscaped(); }

protected:
    QChartView* m_view;
    QChart* m_chart;

private:
    void draw_title();

    QString m_title;
    QSize m_hint;
};

} // namespace vonnel
