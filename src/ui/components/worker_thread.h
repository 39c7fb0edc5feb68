#pragma once

#include <QThread>

namespace vonnel {

// One worker object run on a thread of its own, as the long dialog jobs use it. The worker may be in the
// middle of a write: it is asked to stop and waited for, never killed. Destroying a running one cancels it
// first, so the worker cannot outlive the dialog that owns it.
template <class Worker> class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() {
        if (m_thread) {
            m_worker->cancel();
            end();
        }
    }

    bool running() const { return m_thread != nullptr; }
    Worker* worker() const { return m_worker; }

    // Takes worker onto a new thread whose start runs it; connect its signals, then call start().
    Worker* adopt(Worker* worker) {
        m_thread = new QThread();
        m_worker = worker;
        m_worker->moveToThread(m_thread);
        QObject::connect(m_thread, &QThread::started, m_worker, &Worker::run);
        return m_worker;
    }
    void start() { m_thread->start(); }

    // After the worker's last signal: waits for the thread to unwind and frees both.
    void end() {
        if (!m_thread)
            return;
        m_thread->quit();
        m_thread->wait();
        delete m_worker;
        delete m_thread;
        m_worker = nullptr;
        m_thread = nullptr;
    }

private:
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
};

} // namespace vonnel
