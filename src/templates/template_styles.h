#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace vonnel {

// The palette the built-in templates are drawn with (CSS hex colours).
struct TemplateColors {
    const char* primary = "#2563eb";
    const char* primary_dark = "#1d4ed8";
    const char* secondary = "#059669";
    const char* accent = "#7c3aed";
    const char* warning = "#d97706";
    const char* danger = "#dc2626";
    const char* text_dark = "#1f2937";
    const char* text_medium = "#4b5563";
    const char* text_light = "#6b7280";
    const char* background = "#f9fafb";
    const char* white = "#ffffff";
    const char* border = "#e5e7eb";
};
inline constexpr TemplateColors COLORS{};

// The shared blocks as stored, before filling. Placeholders are written ${name}: a palette name, or ${content} in
// the frame and ${color} in the buttons. Tokens are already in their final {{token}} form.
const QString& BASE_HTML_WRAPPER();
const QString& FOOTER_HTML();
const QString& BUTTON_PRIMARY();
const QString& BUTTON_SECONDARY();

// Replaces every ${name} placeholder that has a value, in one pass: inserted values are not searched again, so
// finished blocks can be put into a body as they are. Palette names are always known.
QString fill_template_placeholders(const QString& text, const QList<QPair<QString, QString>>& values = {});

// The footer with the palette filled in.
QString footer_html();
// The filled or outlined button in the given colour; its tokens stay {{button_url}} and {{button_text}}.
QString button_primary(const QString& color);
QString button_secondary(const QString& color);

// The finished document: the frame with the palette filled in and content put, unchanged, into its one cell.
QString wrap_template(const QString& content);

} // namespace vonnel
