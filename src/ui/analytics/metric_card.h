#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace vonnel {

// One number on a framed card: a small title, the value large and bold, an optional subtitle. A clickable
// card shows a pointing hand and a hover highlight and reports left-button presses. Colours follow the theme.
class MetricCard : public QFrame {
    Q_OBJECT
public:
    MetricCard(const QString& title, const QString& value = QStringLiteral("0"), const QString& subtitle = QString(),
               bool clickable = false, QWidget* parent = nullptr);

    void set_value(const QString& text);
    void set_subtitle(const QString& text);
    QString get_value() const { return m_value; }
    QString get_title() const { return m_title; }
    QString get_subtitle() const { return m_subtitle; }
    bool is_clickable() const { return m_clickable; }

    // While a new figure is counted the card shows "…" and says "Counting…" in place of the figure it had,
    // which may be another period's; the value set last is kept and shown again when the counting ends.
    void set_counting(bool counting);
    bool is_counting() const { return m_counting; }

    // A colour for the three texts in place of the theme's (empty: the theme's). Kept across theme changes.
    void set_accent_color(const QString& color);
    QString accent_color() const { return m_accent; }

    // Draws the card in the theme's colours; a disabled card is drawn dimmed, its texts still readable.
    void _apply_styles();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_title;
    QString m_value;
    QString m_subtitle;
    bool m_clickable;
    bool m_counting = false;
    QString m_accent;
    QLabel* m_titleLabel;
    QLabel* m_valueLabel;
    QLabel* m_subtitleLabel;
};

} // namespace vonnel
