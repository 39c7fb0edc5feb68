#pragma once

#include <QProxyStyle>

namespace vonnel {

// The application's style: the base style in every respect, except that the standard icons of the buttons that
// start hidden (a menu bar's overflow arrow, a search field's clear button) are read from their image files when
// first drawn instead of when the button is made. Reading the first image loads every image-format plugin, which
// the window's first frame has no use for.
class LazyIconStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit LazyIconStyle(const QString& baseKey);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

} // namespace vonnel
