#pragma once

#include <QLabel>

namespace vonnel {

// A plain-text value read at a glance (a preview's subject and sender): it wraps between words, inside a word
// where one is longer than the line, and takes at most `lines` lines; what does not fit ends the last line with
// "…", the whole text in its tooltip. It asks for the height of the lines it shows at the width it is given, so a
// layout never cuts it above or below.
class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClampedLabel(int lines, QWidget* parent = nullptr);

    void setText(const QString& text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines shown at the label's width, the last one shortened where the text goes on.
    QStringList shown_lines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesAt(int width) const;

    int m_lines;
};

} // namespace vonnel
