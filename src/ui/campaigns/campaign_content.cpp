/*
 * Converts a campaign's template name and token values to and from a JSON record, and shortens
 * embedded images in HTML meant for reading. Reading is tolerant about tokens but insists on a
 * template name.
 */
#include "ui/campaigns/campaign_content.h"

#include "utils/json_reader.h"
#include "utils/json_writer.h"

#include <QRegularExpression>

namespace vonnel {

QString write_content_data(const CampaignContent& content) {
    OrderedJson values = OrderedJson::object();
    for (const auto& [token, value] : content.token_values)
        values.insert(token, value);
    OrderedJson record = OrderedJson::object();
    record.insert(QStringLiteral("template_name"), content.template_name);
    record.insert(QStringLiteral("token_values"), std::move(values));
    return JsonWriter::dumps(record);
}

std::optional<CampaignContent> read_content_data(const QString& text, QString* error) {
    JsonReader::Error parseError;
    const std::optional<OrderedJson> json = JsonReader::read(text, JsonReader::Options(), &parseError);
    if (!json) {
        if (error)
            *error = parseError.message;
        return std::nullopt;
    }
    if (!json->isObject()) {
        if (error)
            *error = QStringLiteral("content_data is not a JSON object");
        return std::nullopt;
    }
    const OrderedJson* name = json->find(QStringLiteral("template_name"));
    // A missing name returns nullopt without touching error, so callers can tell it from
    // unreadable text.
    if (!name || !name->isString())
        return std::nullopt;
    CampaignContent content;
    content.template_name = name->toString();
    // Without a token_values object the record still counts, with no tokens.
    if (const OrderedJson* values = json->find(QStringLiteral("token_values")); values && values->isObject())
        for (const auto& [token, value] : values->toObject())
            if (value.isString())
                content.token_values.insert(token, value.toString());
    return content;
}

QString collapse_embedded_images(const QString& html) {
    static const QRegularExpression dataUri(
        QStringLiteral("(src\\s*=\\s*[\"'])data:image/([^;]+);base64,([^\"']*)([\"'])"),
        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    for (auto it = dataUri.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(html).mid(last, m.capturedStart() - last));
        // Four base64 characters hold three bytes, padding ignored: 2000 characters give 1500
        // bytes, shown as "1KB" by whole division, while exactly 1024 bytes stay "1024B".
        const qint64 bytes = m.capturedLength(3) * 3 / 4;
        const QString size =
            bytes > 1024 ? QStringLiteral("%1KB").arg(bytes / 1024) : QStringLiteral("%1B").arg(bytes);
        out.append(m.captured(1));
        out.append(QStringLiteral("[BASE64 %1 ~%2]").arg(m.captured(2).toUpper(), size));
        out.append(m.captured(4));
        last = m.capturedEnd();
    }
    // Copies the rest after the last match, or the whole text when nothing matched.
    out.append(QStringView(html).mid(last));
    return out;
}

} // namespace vonnel
