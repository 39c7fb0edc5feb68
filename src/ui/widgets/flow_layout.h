#pragma once

#include <QLayout>
#include <QList>

namespace vonnel {

// Places items left to right and wraps to a new line when the next one would pass the right edge.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int margin = 0, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

    // Places the items over rect (or only measures them); returns the height used.
    int _do_layout(const QRect& rect, bool test_only) const;

    // The height, margins included, of as many whole lines at width as fit in limit: a box of that height ends
    // between two lines rather than through one. limit when not even the first line fits.
    int whole_lines_height(int width, int limit) const;

    // Qt::AlignRight places each line against the right edge (a row of actions); lines start at the left otherwise.
    void set_line_alignment(Qt::Alignment alignment);

private:
    // _do_layout, noting where each line ends (relative to rect's top) when lineBottoms is given.
    int doLayout(const QRect& rect, bool test_only, QList<int>* lineBottoms) const;

    QList<QLayoutItem*> m_items;
    Qt::Alignment m_lineAlignment = Qt::AlignLeft;
    int m_hSpacing;
    int m_vSpacing;
};

} // namespace vonnel
