#include "platform/interrupts.hpp"
#include "platform/posix/interrupts_posix.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::array caught_signals { SIGINT, SIGTERM, SIGHUP };

// The first signal that came; 0 for none. Lock-free, so a handler may set it.
std::atomic<int> first_signal { 0 };
static_assert(std::atomic<int>::is_always_lock_free);

void on_signal(int signal_number)
{
    int none = 0;
    first_signal.compare_exchange_strong(none, signal_number);
}

class PosixInterrupts final : public Interrupts {
public:
    bool requested() const override { return interrupt_requested(); }

    std::string_view name() const override
    {
        switch (first_signal.load()) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        }
        return {};
    }

    void end_if_requested() override
    {
        int signal_number = first_signal.load();
        if (signal_number == 0)
            return;
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        ::sigaction(signal_number, &default_action, nullptr);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, signal_number);
        ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        ::raise(signal_number);
        // Not reached: the default action of each of these ends the process.
        ::_exit(128 + signal_number);
    }
};

}

bool interrupt_requested() noexcept
{
    return first_signal.load(std::memory_order_relaxed) != 0;
}

// SIGINT, SIGTERM and SIGHUP, each unless it was ignored when the program
// started (a shell without job control starts background jobs so).
std::unique_ptr<Interrupts> make_interrupts()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal_number : caught_signals) {
            struct sigaction current {};
            if (::sigaction(signal_number, nullptr, &current) != 0)
                continue;
            if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = on_signal;
            // Calls in progress go on: the run stops where it chooses to.
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal_number, &action, nullptr);
        }
    });
    return std::make_unique<PosixInterrupts>();
}

}
