// The wide command line split as the C runtime splits it for main().
#include "platform/command_line.hpp"
#include "platform/win32/win32.hpp"

#include <gtest/gtest.h>

TEST(WindowsCommandLine, SplitsAsTheCRuntimeDoes)
{
    struct Case {
        // Backslashes are special only before a quote. There each pair gives one backslash, and an
        // odd one left over makes the quote literal: three and a quote give \", two and a quote
        // give one backslash and open a quoted part.
        const wchar_t* line;
        // An empty quoted pair still counts as a word, and a doubled quote inside quotes gives one
        // quote.
        std::vector<std::wstring> words;
    } const cases[] = {
        { L"kavusers.exe", { L"kavusers.exe" } },
        { L"kavusers.exe READ", { L"kavusers.exe", L"READ" } },
        { L"kavusers.exe   \tREAD  x ", { L"kavusers.exe", L"READ", L"x" } },
        // The program's name takes no escapes, and its quotes may hold blanks.
        { L"\"C:\\BBS dir\\kavusers.exe\" UPDATE", { L"C:\\BBS dir\\kavusers.exe", L"UPDATE" } },
        { L"C:\\BBS\\kavusers.exe\\ a", { L"C:\\BBS\\kavusers.exe\\", L"a" } },
        { L"p \"a b\" c", { L"p", L"a b", L"c" } },
        { L"p a\"b c\"d", { L"p", L"ab cd" } },
        { L"p \"\"", { L"p", L"" } },
        { L"p \\\"a", { L"p", L"\"a" } },
        { L"p \\\\\"a b\"", { L"p", L"\\a b" } },
        { L"p \\\\\\\"a", { L"p", L"\\\"a" } },
        { L"p a\\\\b c\\", { L"p", L"a\\\\b", L"c\\" } },
        { L"p \"a\"\"b\"", { L"p", L"a\"b" } },
        { L"p \"unclosed quote", { L"p", L"unclosed quote" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(platform::utf8_from_wide(c.line));
        EXPECT_EQ(platform::split_command_line(c.line), c.words);
    }
}

TEST(WindowsCommandLine, ArgumentsAreUtf8AndTheTailJoinsThemWithBlanks)
{
    EXPECT_EQ(platform::utf8_from_wide(L"Jos\u00e9 \u2591"), "Jos\xc3\xa9 \xe2\x96\x91");
    EXPECT_EQ(platform::wide_from_utf8("Jos\xc3\xa9 \xe2\x96\x91"), L"Jos\u00e9 \u2591");
    // One blank goes between neighbours and nothing is trimmed: the first word keeps its leading
    // blanks, and the empty last one leaves a blank at the end.
    EXPECT_EQ(platform::command_tail({ "  read", "x", "" }), "  read x ");
}
