#pragma once

class QWidget;

namespace vonnel {

// Makes widget floor pixels wide, or as wide as its content asks when that is more (its size hint, which follows
// its font, its items and its range): a plain minimum or fixed width replaces the widget's own and cuts its text
// at larger fonts.
void keep_content_width(QWidget* widget, int floor);

} // namespace vonnel
