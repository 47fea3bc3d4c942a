#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

namespace platform {

// The files a run made and has not yet renamed into their places, to be
// removed when it ends: by the run on its way out, and on DOS by a fault of
// the program, which ends it where it stands (dos::remove_new_files). The
// list made last is the one of the run under way. Names are the program's
// fixed names: only views are kept.
class TemporaryFiles {
public:
    TemporaryFiles()
        : m_outer(std::exchange(s_current, this))
    {
    }
    ~TemporaryFiles() { s_current = m_outer; }

    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;

    // `name` is a file to remove at the end.
    void add(std::string_view name)
    {
        if (m_count < m_names.size())
            m_names[m_count++] = name;
    }
    // `name` was renamed into its place, or stands for a file that is not
    // the run's: it is not removed.
    void forget(std::string_view name)
    {
        // A plain loop: the library's remove costs a small target half a KiB.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_count; ++i) {
            if (m_names[i] != name)
                m_names[kept++] = m_names[i];
        }
        m_count = kept;
    }
    // The files still to remove; none is left behind.
    std::span<const std::string_view> take() { return { m_names.data(), std::exchange(m_count, 0) }; }

    // The list of the run under way; null when none is.
    static TemporaryFiles* current() { return s_current; }

private:
    // A run makes two at a time at most.
    static constexpr std::size_t max_files = 4;
    std::array<std::string_view, max_files> m_names {};
    std::size_t m_count = 0;
    TemporaryFiles* m_outer;
    static inline TemporaryFiles* s_current = nullptr;
};

}
