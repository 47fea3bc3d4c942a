#pragma once

// Labels of the tests that a source file defines below them, up to the next
// labels in that file (a test below none has none):
//   const test_support::Labels labels(__FILE__, __LINE__, { test_support::real_clock });
// The build asks for tests by label when it lists them (a --gtest_filter
// pattern "@label" stands for every test with that label, "@a+b" for those
// with both), so that a test is placed by what it is, whatever its name.

#include <initializer_list>
#include <string_view>

namespace test_support {

// The tests time a real program or device on the real clock: they run alone,
// so that other tests' load does not make a sleeping thread wake late.
inline constexpr std::string_view real_clock = "real_clock";
// The tests run a second time against the Windows program (KAVUSERS_PROGRAM
// names it; see run_kavusers), each skipping itself where that program
// cannot show what it checks.
inline constexpr std::string_view windows_program = "windows_program";

class Labels {
public:
    Labels(const char* file, int line, std::initializer_list<std::string_view> labels);
};

}
