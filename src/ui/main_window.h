#pragma once

#include <QMainWindow>

namespace vonnel {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace vonnel
