/*
 * Loads the shared HTML blocks and fills their ${name} placeholders. Each block is read from the
 * resources on first use and kept unfilled; the functions at the end fill a kept block and return
 * a new text, so one stored button serves several colours.
 */
#include "templates/template_styles.h"

#include "templates/template_resources.h"

#include <QRegularExpression>

namespace vonnel {

namespace {

// Pairs each placeholder name with its COLORS value. A colour added to TemplateColors needs an
// entry here before a template can use it by name.
const QList<QPair<QString, QString>>& paletteValues() {
    static const QList<QPair<QString, QString>> values = [] {
        const TemplateColors c = COLORS;
        const std::pair<const char*, const char*> entries[] = {
            {"primary", c.primary},       {"primary_dark", c.primary_dark},
            {"secondary", c.secondary},   {"accent", c.accent},
            {"warning", c.warning},       {"danger", c.danger},
            {"text_dark", c.text_dark},   {"text_medium", c.text_medium},
            {"text_light", c.text_light}, {"background", c.background},
            {"white", c.white},           {"border", c.border},
        };
        QList<QPair<QString, QString>> list;
        for (const auto& [name, value] : entries)
            list.append({QString::fromLatin1(name), QString::fromLatin1(value)});
        return list;
    }();
    return values;
}

} // namespace

// Whatever the first read gives is kept, an empty text after a failed read included; the resource
// is not tried again.
const QString& BASE_HTML_WRAPPER() {
    static const QString text = template_resource(QStringLiteral("base_wrapper"));
    return text;
}

const QString& FOOTER_HTML() {
    static const QString text = template_resource(QStringLiteral("footer"));
    return text;
}

const QString& BUTTON_PRIMARY() {
    static const QString text = template_resource(QStringLiteral("button_primary"));
    return text;
}

const QString& BUTTON_SECONDARY() {
    static const QString text = template_resource(QStringLiteral("button_secondary"));
    return text;
}

QString fill_template_placeholders(const QString& text, const QList<QPair<QString, QString>>& values) {
    static const QRegularExpression placeholder(QStringLiteral("\\$\\{([A-Za-z_]+)\\}"));
    auto lookup = [&](const QString& name) -> const QString* {
        // The caller's values come first, so they win over a palette colour of the same name.
        for (const auto& [key, value] : values)
            if (key == name)
                return &value;
        for (const auto& [key, value] : paletteValues())
            if (key == name)
                return &value;
        return nullptr;
    };
    QString result;
    result.reserve(text.size());
    qsizetype last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString* value = lookup(match.captured(1));
        // An unknown name leaves last where it was, so the placeholder is copied along with the
        // next piece. In "${x} a ${white}" the first seven characters go out as they are, then
        // #ffffff.
        if (!value)
            continue;
        result += QStringView(text).mid(last, match.capturedStart() - last);
        result += *value;
        last = match.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return result;
}

QString footer_html() {
    return fill_template_placeholders(FOOTER_HTML());
}

QString button_primary(const QString& color) {
    return fill_template_placeholders(BUTTON_PRIMARY(), {{QStringLiteral("color"), color}});
}

QString button_secondary(const QString& color) {
    return fill_template_placeholders(BUTTON_SECONDARY(), {{QStringLiteral("color"), color}});
}

QString wrap_template(const QString& content) {
    return fill_template_placeholders(BASE_HTML_WRAPPER(), {{QStringLiteral("content"), content}});
}

} // namespace vonnel
