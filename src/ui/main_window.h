#pragma once

#include <QMainWindow>

namespace vonnel {

class HelpDialog;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    HelpDialog* help_dialog() const { return m_helpDialog; }
    void set_help_dialog(HelpDialog* dialog) { m_helpDialog = dialog; }

private:
    HelpDialog* m_helpDialog = nullptr;
};

} // namespace vonnel
