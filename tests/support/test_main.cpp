// The tests' main: gtest's, with the label patterns of labels.hpp expanded in
// --gtest_filter first.
#include "support/labels.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace test_support {
namespace {

struct Labelled {
    std::string file;
    int line;
    std::vector<std::string_view> labels;
};

// The list is a static inside the function, made on first use, so a Labels object constructed
// before main runs can register whatever the order of initialization between files.
std::vector<Labelled>& labelled()
{
    static std::vector<Labelled> lines;
    return lines;
}

[[noreturn]] void unknown_label(std::string_view label)
{
    std::fprintf(stderr, "unknown test label \"%.*s\"\n", static_cast<int>(label.size()), label.data());
    std::exit(2);
}

void check_label(std::string_view label)
{
    if (label != real_clock && label != windows_program)
        unknown_label(label);
}

bool has_label(const testing::TestInfo& test, std::string_view label)
{
    // The labels given last above the test in its file.
    const Labelled* above = nullptr;
    for (auto const& entry : labelled()) {
        if (entry.file == test.file() && entry.line < test.line() && (!above || entry.line > above->line))
            above = &entry;
    }
    return above && std::find(above->labels.begin(), above->labels.end(), label) != above->labels.end();
}

// The full names of the tests that carry every label of "a+b", as a gtest
// pattern list; a pattern that matches no test when none does.
std::string tests_labelled(std::string_view labels)
{
    std::vector<std::string_view> wanted;
    // For "a+b" the pieces are at 0 to 1 and 2 to 3, then `at` is 4, past the size of 3, and the
    // loop ends.
    for (std::size_t at = 0; at <= labels.size();) {
        auto end = std::min(labels.find('+', at), labels.size());
        wanted.push_back(labels.substr(at, end - at));
        check_label(wanted.back());
        at = end + 1;
    }
    std::string names;
    auto& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        auto& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            auto& test = *suite.GetTestInfo(t);
            auto labelled = [&](std::string_view label) { return has_label(test, label); };
            if (!std::all_of(wanted.begin(), wanted.end(), labelled))
                continue;
            if (!names.empty())
                names += ':';
            names += std::string(test.test_suite_name()) + "." + test.name();
        }
    }
    // An empty list will not do: gtest takes a filter that starts with "-" as everything but what
    // follows, so "@x-A.*" with no match for x would run nearly all tests.
    return names.empty() ? "NoTest.HasTheseLabels" : names;
}

std::string expand_labels(std::string_view filter)
{
    std::string out;
    // Splits at ':' and '-' and copies these separators through, so "@a+b:Foo.*-Bar.*" has only
    // its first piece replaced, and an "@" piece after the '-' becomes a list of tests to leave
    // out.
    for (std::size_t at = 0; at <= filter.size();) {
        auto end = std::min(filter.find_first_of(":-", at), filter.size());
        auto pattern = filter.substr(at, end - at);
        out += pattern.starts_with('@') ? tests_labelled(pattern.substr(1)) : std::string(pattern);
        if (end < filter.size())
            out += filter[end];
        at = end + 1;
    }
    return out;
}

}

Labels::Labels(const char* file, int line, std::initializer_list<std::string_view> labels)
{
    for (auto label : labels)
        check_label(label);
    // Stores the views and not their text, so the labels must outlive the run, as string literals
    // do.
    labelled().push_back({ file, line, labels });
}

}

int main(int argc, char** argv)
{
    constexpr std::string_view filter_flag = "--gtest_filter=";
    std::vector<char*> args(argv, argv + argc);
    std::vector<std::string> expanded;
    expanded.reserve(args.size()); // the arguments point into it
    for (auto& arg : args) {
        std::string_view text = arg;
        if (!text.starts_with(filter_flag) || text.find('@') == std::string_view::npos)
            continue;
        // Plain TEST cases register themselves before main, so they can be listed here although
        // gtest is not initialized yet.
        expanded.push_back(std::string(filter_flag) + test_support::expand_labels(text.substr(filter_flag.size())));
        arg = expanded.back().data();
    }
    args.push_back(nullptr);
    testing::InitGoogleTest(&argc, args.data());
    return RUN_ALL_TESTS();
}
