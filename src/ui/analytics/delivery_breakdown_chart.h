#pragma once

#include "ui/analytics/pie_chart_widget.h"

#include <QMap>

namespace vonnel {

// Where the messages went: one slice per outcome that happened, in a fixed order and colour.
class DeliveryBreakdownChart : public PieChartWidget {
    Q_OBJECT
public:
    static const QMap<QString, QString> DELIVERY_COLORS;

    explicit DeliveryBreakdownChart(QWidget* parent = nullptr) : PieChartWidget(parent) {}

    void set_delivery_data(qint64 delivered, qint64 bounced = 0, qint64 dropped = 0, qint64 deferred = 0,
                           qint64 spam = 0);
};

} // namespace vonnel
