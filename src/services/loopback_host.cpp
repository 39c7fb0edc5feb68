/*
 * Judges the host by its text, without a name lookup: "[::1]" is parsed without its brackets, and
 * a name other than "localhost" is no address and gives false.
 */
#include "services/loopback_host.h"

#include <QHostAddress>

namespace vonnel {

bool is_loopback_host(const QString& host) {
    QString h = host.trimmed();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(h) && address.isLoopback();
}

} // namespace vonnel
