#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace vonnel {

// One HTTP answer as the SendGrid client returns it.
struct HttpResponse {
    int status_code = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // in the order received
    QByteArray body;

    // The first header of that name, compared without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return std::nullopt;
    }
    QString text() const { return QString::fromUtf8(body); }
};

} // namespace vonnel
