#pragma once

namespace vonnel {

// The wait cursor over the whole application while the GUI thread does database work that may have to wait:
// another program holding the file makes a write wait up to the busy time-out, and the window must not look
// frozen meanwhile. Restored when destroyed or released, before any message box is shown.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

    void release();

private:
    bool m_active = true;
};

} // namespace vonnel
