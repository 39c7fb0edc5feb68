#pragma once

#include <condition_variable>
#include <mutex>

namespace vonnel {

// A flag one thread raises and another waits on: a wait ends as soon as the flag is raised, not when its
// time is up, so that a stop during a long wait (a provider's Retry-After) is heard at once.
class StopSignal {
public:
    void raise();
    void lower();
    bool is_raised() const;
    // Blocks up to seconds; true when the whole time passed, false as soon as the flag is (or was) raised.
    bool wait_for(double seconds) const;

    // The stop the calling thread's current send answers to (a connection that stalls before anything of the
    // message went out ends when it is raised), for as long as a Scope lives; none outside one.
    static const StopSignal* current();
    class Scope {
    public:
        explicit Scope(const StopSignal* stop);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const StopSignal* m_previous;
    };

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_raised = false;
};

} // namespace vonnel
