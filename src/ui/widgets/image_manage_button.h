#pragma once

#include <QPushButton>
#include <functional>

namespace vonnel {

// "Manage Images...": opens the image manager on the text its getter returns and passes its changes on.
class ImageManageButton : public QPushButton {
    Q_OBJECT
public:
    explicit ImageManageButton(QWidget* parent = nullptr);

    void set_content_getter(std::function<QString()> getter) { m_getter = std::move(getter); }

signals:
    void content_updated(const QString& content);

private:
    void run();

    std::function<QString()> m_getter;
};

} // namespace vonnel
