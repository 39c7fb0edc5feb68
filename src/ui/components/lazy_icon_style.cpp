#include "ui/components/lazy_icon_style.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

namespace vonnel {

namespace {

// Stands in for the base style's icon and asks the style for it at the first use.
class LazyIconEngine : public QIconEngine {
public:
    LazyIconEngine(QStyle* style, QStyle::StandardPixmap which, Qt::LayoutDirection direction)
        : m_style(style), m_which(which), m_direction(direction) {}

    QIconEngine* clone() const override {
        auto* copy = new LazyIconEngine(m_style, m_which, m_direction);
        copy->m_icon = m_icon;
        copy->m_loaded = m_loaded;
        return copy;
    }

    QString key() const override { return QStringLiteral("LazyIconEngine"); }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }

    // Asked of every icon a button is given: answered without reading the files, which the style always has.
    bool isNull() override { return m_loaded && m_icon.isNull(); }

private:
    const QIcon& icon() {
        if (!m_loaded) {
            m_loaded = true;
            if (m_style) {
                QStyleOption option;
                option.direction = m_direction;
                m_icon = m_style->standardIcon(m_which, &option);
            }
        }
        return m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    Qt::LayoutDirection m_direction;
    QIcon m_icon;
    bool m_loaded = false;
};

} // namespace

LazyIconStyle::LazyIconStyle(const QString& baseKey) : QProxyStyle(baseKey) {}

QIcon LazyIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                  const QWidget* widget) const {
    if (standardIcon != SP_ToolBarHorizontalExtensionButton && standardIcon != SP_LineEditClearButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // The direction decides which way the arrow points; the base style reads it from the option, or the
    // application's when there is none.
    const Qt::LayoutDirection direction = option ? option->direction : QGuiApplication::layoutDirection();
    return QIcon(new LazyIconEngine(baseStyle(), standardIcon, direction));
}

} // namespace vonnel
