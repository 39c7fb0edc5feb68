#pragma once

class QProcess;

namespace vonnel::test {

// Ends a local test server: stdin closed (the Python peers exit on it), then TERM, then KILL.
void stopPeerProcess(QProcess* process);

} // namespace vonnel::test
