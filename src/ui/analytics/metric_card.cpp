/*
 * Builds three labels once and afterwards changes only their texts and style sheets. The texts
 * that were set live in members apart from the labels, so set_counting can cover them with
 * placeholders and bring them back. All colouring goes through _apply_styles, which runs at
 * construction, on a theme or accent change and when the card is enabled or disabled.
 */
#include "ui/analytics/metric_card.h"

#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "utils/logging.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.analytics.metric_card");
}

// size: a ratio to the base text.
QLabel* cardLabel(const QString& text, double size, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // By default QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_sized_font(label, size, bold);
    return label;
}

} // namespace

MetricCard::MetricCard(const QString& title, const QString& value, const QString& subtitle, bool clickable,
                       QWidget* parent)
    : QFrame(parent), m_title(title), m_value(value), m_subtitle(subtitle), m_clickable(clickable) {
    // The QFrame#metricCard selector in _apply_styles matches this name. QLabel is a QFrame too,
    // so a rule without the name would put the card's border around each label as well.
    setObjectName(QStringLiteral("metricCard"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    setLineWidth(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    m_titleLabel = cardLabel(title, 0.85, false, this);
    m_titleLabel->setObjectName(QStringLiteral("metricTitle"));
    m_valueLabel = cardLabel(value, 1.5, true, this);
    m_valueLabel->setObjectName(QStringLiteral("metricValue"));
    m_subtitleLabel = cardLabel(subtitle, 0.8, false, this);
    m_subtitleLabel->setObjectName(QStringLiteral("metricSubtitle"));
    // A hidden label takes no room in the layout, so a card without a subtitle has no gap below
    // its value.
    m_subtitleLabel->setVisible(!subtitle.isEmpty());
    // Three cards a row at large fonts are wider than the page unless their words wrap.
    m_titleLabel->setWordWrap(true);
    m_subtitleLabel->setWordWrap(true);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_valueLabel);
    layout->addWidget(m_subtitleLabel);
    // Takes up the spare height when the card is stretched, which keeps the texts together at the
    // top.
    layout->addStretch();
    // As tall as the tallest card of its row: a card held at its own height sat centred beside a taller one
    // (a subtitle that wraps), its top lower than theirs. Never shorter than its content.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(120);
    // Sets style sheets on the three labels, so it must come after they are created.
    _apply_styles();
    // With the card as context object the connection ends when the card is destroyed, so a later
    // theme change cannot reach a deleted card.
    connect(get_theme_manager(), &ThemeManager::theme_changed, this, [this] { _apply_styles(); });
    logger()->debug("MetricCard created: {}", title);
}

// During counting the text is only stored: get_value gives it at once, but the label keeps its "…"
// until set_counting(false).
void MetricCard::set_value(const QString& text) {
    m_value = text;
    if (!m_counting)
        m_valueLabel->setText(text);
    logger()->debug("MetricCard {} value updated: {}", m_title, text);
}

void MetricCard::set_subtitle(const QString& text) {
    m_subtitle = text;
    if (m_counting)
        return;
    m_subtitleLabel->setText(text);
    m_subtitleLabel->setVisible(!text.isEmpty());
}

// A card with value "120" and no subtitle shows "…" over "Counting…", then "120" alone again. The
// subtitle label is therefore shown during counting even when its own text is empty, and its
// visibility is worked out anew afterwards.
void MetricCard::set_counting(bool counting) {
    if (counting == m_counting)
        return;
    m_counting = counting;
    m_valueLabel->setText(counting ? QStringLiteral("…") : m_value);
    m_subtitleLabel->setText(counting ? QStringLiteral("Counting…") : m_subtitle);
    m_subtitleLabel->setVisible(counting || !m_subtitle.isEmpty());
    setAccessibleDescription(counting ? QStringLiteral("Counting…") : QString());
}

void MetricCard::set_accent_color(const QString& color) {
    m_accent = color;
    _apply_styles();
}

void MetricCard::_apply_styles() {
    const bool dark = get_theme_manager()->get_theme() == ThemeMode::DARK;
    // Dimmed in its colours, not by fading: a faded text cannot reach a readable contrast.
    const bool dimmed = !isEnabled();
    const QString background = dimmed ? (dark ? QStringLiteral("#262626") : QStringLiteral("#f4f5f6"))
                                      : (dark ? QStringLiteral("#2d2d2d") : QStringLiteral("#ffffff"));
    const QString hoverBackground = dark ? QStringLiteral("#3d3d3d") : QStringLiteral("#f5f5f5");
    const QString border = dark ? QStringLiteral("#3d3d3d") : QStringLiteral("#e0e0e0");
    const QString hoverBorder = dark ? QStringLiteral("#2a82da") : QStringLiteral("#1976d2");
    const QString muted = dark ? QStringLiteral("#8a8a8a") : QStringLiteral("#95a5a6");
    // Being disabled wins over the accent, and the accent wins over the theme's colours. The
    // accent itself is kept, so it returns when the card is enabled again.
    const QString title = dimmed               ? muted
                          : m_accent.isEmpty() ? (dark ? QStringLiteral("#b0b0b0") : QStringLiteral("#5a6a7a"))
                                               : m_accent;
    const QString value = dimmed               ? muted
                          : m_accent.isEmpty() ? (dark ? QStringLiteral("#e0e0e0") : QStringLiteral("#2c3e50"))
                                               : m_accent;
    const QString subtitle = title;

    // An accent (grey for a card without data) reads on the card, also under the mouse.
    auto labelStyle = [&](const QString& colour) {
        return QStringLiteral("color: %1; background: transparent;")
            .arg(readable_text_colour(QColor(colour), {QColor(background), QColor(hoverBackground)}).name());
    };
    m_titleLabel->setStyleSheet(labelStyle(title));
    m_valueLabel->setStyleSheet(labelStyle(value));
    m_subtitleLabel->setStyleSheet(labelStyle(subtitle));

    QString sheet =
        QStringLiteral("QFrame#metricCard { background-color: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(background, border);
    if (m_clickable) {
        sheet += QStringLiteral(" QFrame#metricCard:hover { background-color: %1; border: 1px solid %2; }")
                     .arg(hoverBackground, hoverBorder);
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    setStyleSheet(sheet);
}

// isEnabled() already gives the new state when this event arrives. Setting style sheets in
// _apply_styles causes change events of other types, which the test lets pass; without it the
// restyling would call itself again.
void MetricCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        _apply_styles();
}

// The signal goes out on the press, not the release. The base handler still runs on the card
// afterwards, so a slot that disposes of the card has to use deleteLater.
void MetricCard::mousePressEvent(QMouseEvent* event) {
    if (m_clickable && event->button() == Qt::LeftButton)
        emit clicked();
    QFrame::mousePressEvent(event);
}

} // namespace vonnel
