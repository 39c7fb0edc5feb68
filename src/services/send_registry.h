#pragma once

#include <QtGlobal>
#include <functional>

namespace vonnel {

// The campaigns this process is sending right now, whichever road sends them. A campaign found "sending" in the
// database but not here was cut off by a crash or a kill.
class SendRegistry {
public:
    // Holds one campaign for as long as it lives, when no other holder has it.
    // stop() and stop_all() call on_stop while the hold lives (never after: the call and the end of the hold
    // exclude each other).
    class Hold {
    public:
        explicit Hold(qint64 campaign_id, std::function<void()> on_stop = {});
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        bool taken() const { return m_taken; }

    private:
        qint64 m_id;
        bool m_taken = false;
    };

    static bool is_sending(qint64 campaign_id);
    static bool any_sending();
    // Asks the send of this campaign (or every send) to stop: a wait or a stalled connection ends at once, and
    // the message waiting stays queued.
    static bool stop(qint64 campaign_id);
    static int stop_all();
};

} // namespace vonnel
