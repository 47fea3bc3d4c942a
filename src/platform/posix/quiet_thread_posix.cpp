/*
 * Runs one body at a time on a thread that starts with signals blocked, which leaves those sent to
 * the process to other threads.
 */
#include "platform/quiet_thread.hpp"

#include <csignal>
#include <pthread.h>

namespace platform {

bool QuietThread::start(std::function<void()> body)
{
    // An earlier thread runs m_body in place, so it must end before m_body is replaced.
    join();
    m_body = std::move(body);
    // The new thread starts with the signal mask of the one that makes it.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    auto entry = [](void* self) -> void* {
        static_cast<QuietThread*>(self)->m_body();
        return nullptr;
    };
    pthread_t thread {};
    m_running = ::pthread_create(&thread, nullptr, entry, this) == 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    static_assert(sizeof(pthread_t) <= sizeof(m_handle));
    m_handle = static_cast<std::uintptr_t>(thread);
    return m_running;
}

void QuietThread::join()
{
    if (!m_running)
        return;
    ::pthread_join(static_cast<pthread_t>(m_handle), nullptr);
    // A thread may be joined only once; a repeated call now returns early.
    m_running = false;
}

}
