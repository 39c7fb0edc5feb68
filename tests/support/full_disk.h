#pragma once

#include <functional>

namespace vonnel::test {

// A disk that runs full, as SQLite meets it: while alive, every connection opened afterwards goes through a thin
// file layer over the platform's own, and once the disk is full no file may grow (writes inside a file's present
// size and truncation still work, as on a real full disk); SQLite then answers SQLITE_FULL "database or disk is
// full" by itself. One at a time.
class FullDisk {
public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    void fill();
    void free();
    bool is_full() const;
    // The disk becomes full at the first write after the condition holds (checked before each write that would
    // grow a file), e.g. once a test server has received its second message.
    void fill_when(std::function<bool()> condition);
};

} // namespace vonnel::test
