// cmake --install of this very build into a fresh prefix: the programs and
// their manual pages, and the pages render without a warning.
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// Runs the build's own install step and holds the result against a fixed table: first the set of
// paths, then each entry's executable bit and, for copies, its bytes. The manual page test does
// not use that install. It renders the pages straight from the source tree, so the two tests share
// no state and can run in any order.
struct Installed {
    const char* path;   // under the prefix
    bool program;
    const char* source; // the file of the project it is a copy of, if any
};

// The table is the whole list, not a sample: a file installed without an entry here fails the test
// just as a missing one does.
std::vector<Installed> expected_files()
{
    std::vector<Installed> files {
        { "bin/kavusers", true, nullptr },
        { "share/man/man1/kavusers.1", false, "man/kavusers.1" },
        { "share/doc/kavusers/README.md", false, "README.md" },
        { "share/doc/kavusers/examples/startkav.sh", true, "docs/examples/startkav.sh" },
        { "share/doc/kavusers/examples/STARTKAV.BAT", false, "docs/examples/STARTKAV.BAT" },
    };
#ifdef USERSBBS_BINARY
    files.push_back({ "bin/usersbbs", true, nullptr });
    files.push_back({ "share/man/man1/usersbbs.1", false, "man/usersbbs.1" });
#endif
    return files;
}

// Binary mode keeps line ends as they are, so the comparison is byte for byte. A file that cannot
// be opened gives an empty string, not an error.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}

TEST(Install, PutsTheProgramsAndTheirManualPagesUnderThePrefix)
{
    TempDir dir;
    auto prefix = dir.file("prefix");
    auto result = run_program(KAVUSERS_CMAKE_COMMAND, dir.path(), { "--install", KAVUSERS_BUILD_DIR, "--prefix", prefix });
    // The walk below throws if the prefix was never made, so a failed install has to stop here
    // with its output.
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    std::vector<std::string> found;
    for (auto const& entry : fs::recursive_directory_iterator(prefix))
        if (!entry.is_directory())
            found.push_back(fs::relative(entry.path(), prefix).string());
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(found.begin(), found.end());
    std::vector<std::string> wanted;
    for (auto const& file : expected_files())
        wanted.push_back(file.path);
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(found, wanted);

    for (auto const& file : expected_files()) {
        SCOPED_TRACE(file.path);
        auto path = fs::path(prefix) / file.path;
        ASSERT_TRUE(fs::is_regular_file(path));
        auto permissions = fs::status(path).permissions();
        // The bit for others is the one that counts: a program has to run for accounts besides the
        // installing one.
        bool executable = (permissions & fs::perms::others_exec) != fs::perms::none;
        EXPECT_EQ(executable, file.program);
        if (file.source) {
            EXPECT_EQ(read_file(path), read_file(fs::path(KAVUSERS_SOURCE_DIR) / file.source));
        }
    }

    // The installed program is the real one: in an empty directory it refuses.
    TempDir empty;
    auto run = run_program(prefix + "/bin/kavusers", empty.path(), { "READ" });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Please run this program from the STARTKAV.BAT file ONLY"), std::string::npos) << run.out;
}

TEST(Install, ManualPagesRenderWithoutWarnings)
{
    for (auto page : { "kavusers.1", "usersbbs.1" }) {
        SCOPED_TRACE(page);
        auto path = std::string(KAVUSERS_SOURCE_DIR) + "/man/" + page;
        // man's own settings, not the caller's: width, language, no pager.
        auto result = run_program("/usr/bin/env", ".",
            { "LC_ALL=C.UTF-8", "MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "man", "--warnings", "-l", path });
        ASSERT_EQ(result.status, 0) << result.err << "(man needs man-db and groff)";
        // A formatter warning goes to the error output and need not change the exit status, so the
        // status alone would miss it.
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("NAME"), std::string::npos);
        EXPECT_NE(result.out.find("EXIT STATUS"), std::string::npos);
        // A line longer than the width means the formatter could not break it.
        std::size_t longest = 0, start = 0;
        // A last line without a newline still counts: in "ab\ncd" the second search finds nothing,
        // end becomes 5, and start becomes 6, which ends the loop.
        while (start < result.out.size()) {
            auto end = result.out.find('\n', start);
            if (end == std::string::npos)
                end = result.out.size();
            auto line = result.out.substr(start, end - start);
            // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and
            // are skipped, so the two bytes C3 A9 count as one.
            std::size_t glyphs = 0;
            for (unsigned char c : line)
                glyphs += (c & 0xC0) != 0x80;
            longest = std::max(longest, glyphs);
            start = end + 1;
        }
        EXPECT_LE(longest, 80u);
    }
}
