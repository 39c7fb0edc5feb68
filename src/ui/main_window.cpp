#include "ui/main_window.h"

#include <QAction>
#include <QMenuBar>

namespace vonnel {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Non-Profit Vonnel"));
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);
    resize(1200, 800);
}

} // namespace vonnel
