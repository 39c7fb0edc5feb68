#pragma once

#include "services/ordered_string_map.h"

#include <QString>
#include <optional>

namespace vonnel {

// What content_data remembers of a campaign written from a built-in template.
struct CampaignContent {
    QString template_name;
    OrderedStringMap token_values;
};

// One line of JSON: {"template_name": ..., "token_values": {...}}, ", " and ": " separators, non-ASCII as \uXXXX.
QString write_content_data(const CampaignContent& content);

// The stored record, or nullopt when the text is not JSON (error then says why) or holds no template name.
// Values that are not strings are skipped.
std::optional<CampaignContent> read_content_data(const QString& text, QString* error = nullptr);

// The body for reading: every image data URI of a src attribute shortened to "[BASE64 {TYPE} ~{size}]".
QString collapse_embedded_images(const QString& html);

} // namespace vonnel
