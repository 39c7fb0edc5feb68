/*
 * Stops a child process in escalating steps, waiting up to five seconds after each signal; a null
 * or stopped process is left alone.
 */
#include "support/peer_process.h"

#include <QProcess>

namespace vonnel::test {

void stopPeerProcess(QProcess* process) {
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->closeWriteChannel();
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

} // namespace vonnel::test
