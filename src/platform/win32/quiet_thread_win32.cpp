#include "platform/quiet_thread.hpp"
#include "platform/win32/win32.hpp"

namespace platform {

// Windows gives console events a thread of their own, never this one: any
// thread is quiet.
bool QuietThread::start(std::function<void()> body)
{
    join();
    m_body = std::move(body);
    auto entry = [](LPVOID self) -> DWORD {
        static_cast<QuietThread*>(self)->m_body();
        return 0;
    };
    HANDLE thread = ::CreateThread(nullptr, 0, entry, this, 0, nullptr);
    m_running = thread != nullptr;
    m_handle = reinterpret_cast<std::uintptr_t>(thread);
    return m_running;
}

void QuietThread::join()
{
    if (!m_running)
        return;
    auto thread = reinterpret_cast<HANDLE>(m_handle);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    m_running = false;
}

}
