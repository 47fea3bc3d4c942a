#pragma once

// The sample BBS directory the start-up script tests begin from.

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <string>

// A sample BBS directory as usersbbs makes it, which holds no marker, or
// with `marker` of these bytes (another run's).
inline void lay_out_sample(const test_support::TempDir& dir, const std::string& marker, const char* marker_bytes)
{
    ASSERT_EQ(test_support::run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
    ASSERT_FALSE(dir.exists("KAVUSERS.TMP")) << "the start-up script would take a sample's marker for another run's";
    if (marker_bytes)
        dir.write(marker, marker_bytes);
}
