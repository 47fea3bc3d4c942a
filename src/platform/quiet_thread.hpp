#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// A thread that takes none of the process's signals: their handlers run on
// the program's thread, where they may silence the tone device at any
// moment. One that cannot be had is an answer, not a failure that ends the
// program.
class QuietThread {
public:
    QuietThread() = default;
    QuietThread(const QuietThread&) = delete;
    QuietThread& operator=(const QuietThread&) = delete;
    ~QuietThread() { join(); }

    // Runs `body` on the new thread; false, with nothing started, when no
    // thread can be had.
    bool start(std::function<void()> body);
    // Waits for the body to end; nothing when none runs.
    void join();

private:
    std::function<void()> m_body;
    std::uintptr_t m_handle = 0; // the system's name for the thread
    bool m_running = false;
};

}
