#pragma once

#include <QLabel>

namespace vonnel {

// A plain-text label that wraps at word boundaries and, where one word is longer than the line (a long host
// name, a path, a name typed without blanks), inside that word: outside text never makes it wider than the room
// its layout gives it.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Word wrap, or wrapping anywhere when a word is wider than width.
    int textFlags(int width) const;
    QSize extra() const;
};

} // namespace vonnel
