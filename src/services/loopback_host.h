#pragma once

#include <QString>

namespace vonnel {

// Whether a host name or address stays on this computer: "localhost", 127.0.0.0/8 or ::1 (brackets allowed).
bool is_loopback_host(const QString& host);

} // namespace vonnel
