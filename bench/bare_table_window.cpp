// The reference of the start-up benchmark: a bare main window holding a 50-row table, started as its own process.
#include "ui/first_paint_report.h"

#include <QApplication>
#include <QMainWindow>
#include <QTableWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    auto* table = new QTableWidget(50, 4, &window);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Email"), QStringLiteral("Name"), QStringLiteral("Tags"), QStringLiteral("Consent")});
    for (int r = 0; r < 50; ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("person%1@example.org").arg(r)));
        table->setItem(r, 1, new QTableWidgetItem(QStringLiteral("Person %1").arg(r)));
        table->setItem(r, 2, new QTableWidgetItem(QStringLiteral("donor")));
        table->setItem(r, 3, new QTableWidgetItem(QStringLiteral("Yes")));
    }
    window.setCentralWidget(table);
    window.resize(1280, 800);
    vonnel::FirstPaintReport::armIfRequested(&window);
    window.show();
    return app.exec();
}
