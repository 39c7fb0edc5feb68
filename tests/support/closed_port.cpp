#include "support/closed_port.h"

#include <QTcpServer>

namespace vonnel::test {

quint16 closedLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort(); // released when probe goes
}

} // namespace vonnel::test
