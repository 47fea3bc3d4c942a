#include "platform/interrupts.hpp"
#include "platform/win32/win32.hpp"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

// The first console event that asked the program to stop; none_yet for none.
constexpr DWORD none_yet = 0xFFFFFFFF;
std::atomic<DWORD> first_event { none_yet };

// Set when the program ends: a handler of an event after which Windows ends
// the process as soon as it returns waits for the run to stop cleanly.
HANDLE run_over = nullptr;

// The status a Ctrl-C gives a console program that does not handle it.
constexpr UINT control_c_exit = 0xC000013A;

BOOL WINAPI on_console_event(DWORD event)
{
    bool ends_process = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !ends_process)
        return FALSE;
    DWORD none = none_yet;
    first_event.compare_exchange_strong(none, event);
    // After these Windows ends the process as soon as the handler returns
    // (or some seconds later): until then the run can stop where it may.
    if (ends_process && run_over)
        ::WaitForSingleObject(run_over, INFINITE);
    return TRUE;
}

class WindowsInterrupts final : public Interrupts {
public:
    bool requested() const override { return interrupt_requested(); }

    std::string_view name() const override
    {
        switch (first_event.load()) {
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT:
            return "console closed";
        case CTRL_LOGOFF_EVENT:
            return "log-off";
        case CTRL_SHUTDOWN_EVENT:
            return "shutdown";
        }
        return {};
    }

    // Ends the process as the system would have on that event.
    void end_if_requested() override
    {
        if (!interrupt_requested())
            return;
        if (run_over)
            ::SetEvent(run_over);
        ::ExitProcess(control_c_exit);
    }
};

}

bool interrupt_requested() noexcept
{
    return first_event.load(std::memory_order_relaxed) != none_yet;
}

// Ctrl-C, Ctrl-Break, closing the console, logging off and shutting down, by
// a console Ctrl handler.
std::unique_ptr<Interrupts> make_interrupts()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        run_over = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ::SetConsoleCtrlHandler(on_console_event, TRUE);
    });
    return std::make_unique<WindowsInterrupts>();
}

}
