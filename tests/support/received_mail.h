#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace vonnel::test {

// What a receiving mail program sees of a message, read back with GMime.
struct ReceivedMail {
    QList<QPair<QByteArray, QByteArray>> headers; // top level, in order, raw values
    QString subject;
    QString fromName, fromAddress;
    QString toName, toAddress;
    QString contentType;
    struct Part {
        QString type;
        QString charset;
        int encoding = 0;
        QString text;
    };
    QList<Part> parts;

    int headerCount(const char* name) const {
        int n = 0;
        for (const auto& h : headers)
            n += h.first.compare(name, Qt::CaseInsensitive) == 0;
        return n;
    }
    // The first header of that name, unfolded and trimmed; empty when there is none.
    QByteArray header(const char* name) const {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return QByteArray(h.second).replace("\r\n", "").replace('\n', "").trimmed();
        return {};
    }
    QString html() const {
        const Part* p = part("text/html");
        return p ? p->text : QString();
    }
    const Part* part(const char* type) const {
        for (const Part& p : parts)
            if (p.type == QLatin1String(type))
                return &p;
        return nullptr;
    }
};

// Parses a message as the local SMTP server received it; an unparsable one gives an empty record.
ReceivedMail parseReceivedMail(const QByteArray& bytes);

} // namespace vonnel::test
