#pragma once

#include <QPushButton>

namespace vonnel {

// "Insert Image...": runs the insert dialog and hands back the block it made.
class ImageEmbedButton : public QPushButton {
    Q_OBJECT
public:
    explicit ImageEmbedButton(QWidget* parent = nullptr);

signals:
    void html_generated(const QString& html);

private:
    void run();
};

} // namespace vonnel
