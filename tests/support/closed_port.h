#pragma once

#include <QtGlobal>

namespace vonnel::test {

// A port on 127.0.0.1 that was free a moment ago and has nobody listening now, for "connection refused"
// cases; 0 when no port could be had.
quint16 closedLoopbackPort();

} // namespace vonnel::test
