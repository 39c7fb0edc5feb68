#pragma once

#include "ui/analytics/heatmap_data.h"

#include <QColor>
#include <QSizeF>
#include <QStringList>
#include <QWidget>
#include <optional>

namespace vonnel {

// A weekday-by-hour grid drawn as coloured cells with a colour bar; drawn only when plot() is called.
class EngagementHeatmap : public QWidget {
    Q_OBJECT
public:
    static const QString DEFAULT_COLORMAP;
    static const QStringList DAYS_OF_WEEK;

    explicit EngagementHeatmap(QWidget* parent = nullptr, QSizeF figsize = QSizeF(12, 4), int dpi = 100);

    void set_data(const HeatmapData& data);
    void set_colormap(const QString& name);
    void set_title(const QString& title);
    void set_value_label(const QString& label);
    void plot(bool show_values = false, bool show_colorbar = true, double annotate_threshold = 0.5);
    // Forgets the grid and empties the drawing; title, value label and colour scale stay.
    void clear();
    const std::optional<HeatmapData>& get_data() const { return m_data; }

    QString colormap() const { return m_colormap; }
    QString title() const { return m_title; }
    QString value_label() const { return m_valueLabel; }

    // What the last plot drew: whether anything, whether a colour bar, each cell's colour and its text (empty
    // for none) with the text's colour.
    bool is_plotted() const { return m_plotted; }
    bool has_colorbar() const { return m_plotted && m_showColorbar; }
    QColor cell_color(int day, int hour) const;
    QString cell_text(int day, int hour) const;
    QColor cell_text_color(int day, int hour) const;

    // The colour of a scale at a fraction from 0 (lowest) to 1 (highest); an unknown name uses the default.
    static QColor colormap_color(const QString& name, double fraction);
    static bool is_known_colormap(const QString& name);

    QSize sizeHint() const override { return m_hint; }

signals:
    // Part of the interface for callers; the heat map itself does not react to clicks.
    void cell_clicked(int day, int hour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction(double value) const;

    std::optional<HeatmapData> m_data;
    QString m_colormap = DEFAULT_COLORMAP;
    QString m_title = QStringLiteral("Engagement Heatmap");
    QString m_valueLabel = QStringLiteral("Engagement");
    bool m_plotted = false;
    bool m_showValues = false;
    bool m_showColorbar = true;
    double m_threshold = 0.5;
    double m_min = 0;
    double m_max = 0;
    QSize m_hint;
};

} // namespace vonnel
