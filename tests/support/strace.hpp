#pragma once

// Runs of the Linux kavusers under strace, which lists the program's system
// calls, or fails, delays or kills a chosen one of them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// strace, when this machine can trace a program with it.
std::optional<std::string> usable_strace();

inline constexpr std::string_view no_usable_strace = "strace is not installed or may not trace programs here";

// strace's arguments for a run of the Linux kavusers with `args`: every
// thread followed, strace's own notes left out, the trace written to
// `trace_file` ("/dev/null" for none), and `options` (what to trace, what
// to inject) before the program.
std::vector<std::string> strace_kavusers(const std::string& trace_file, const std::vector<std::string>& options,
    const std::vector<std::string>& args);

}

// Declares `strace`, the strace that traces the program here, or skips the
// test (saying why) where there is none.
#define REQUIRE_STRACE(strace)                                       \
    auto strace##_found = test_support::usable_strace();             \
    if (!strace##_found)                                             \
        GTEST_SKIP() << test_support::no_usable_strace;              \
    const std::string strace = *strace##_found
