#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace vonnel {

// One bar or slice; an empty colour takes the chart's default colour of its position.
struct ChartDataPoint {
    QString label;
    double value = 0.0;
    QString color;
};

// One line: the values are drawn at positions 0, 1, 2, ...; the labels name those positions.
struct ChartSeries {
    QString name;
    std::vector<double> values;
    QStringList labels;
    QString color;
};

} // namespace vonnel
