#pragma once

#include <QtGlobal>

namespace vonnel {

// The campaigns this process is sending right now, whichever road sends them. A campaign found "sending" in the
// database but not here was cut off by a crash or a kill.
class SendRegistry {
public:
    // Holds one campaign for as long as it lives, when no other holder has it.
    class Hold {
    public:
        explicit Hold(qint64 campaign_id);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        bool taken() const { return m_taken; }

    private:
        qint64 m_id;
        bool m_taken = false;
    };

    static bool is_sending(qint64 campaign_id);
};

} // namespace vonnel
