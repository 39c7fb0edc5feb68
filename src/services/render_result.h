#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

// A template with its tokens filled; tokens without a value are left as typed and named in missing_tokens.
struct RenderResult {
    QString html_body;
    QString subject;
    std::optional<QString> preview_text;
    QStringList missing_tokens;
    QStringList warnings;

    bool is_complete() const { return missing_tokens.isEmpty(); }
};

} // namespace vonnel
