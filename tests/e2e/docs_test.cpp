// The README's worked examples, run as they stand: the start-up script and
// the recipe that gets a purged user back.
#ifdef USERSBBS_BINARY
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>

using namespace test_support;

namespace {

std::string source_file(const std::string& path)
{
    std::ifstream in(std::string(KAVUSERS_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file's text as a README code block shows it: each line indented by four
// spaces, empty lines left empty, line ends as LF.
std::string as_code_block(std::string text)
{
    std::string out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        auto line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += line.empty() ? "\n" : "    " + line + "\n";
    }
    return out;
}

std::string directory_of(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

// Both programs of this build found by name, as an installed system finds them.
std::string search_path()
{
    const char* path = std::getenv("PATH");
    return "PATH=" + directory_of(KAVUSERS_BINARY) + ":" + directory_of(USERSBBS_BINARY) + ":"
        + (path ? path : "/usr/bin:/bin");
}

std::set<std::string> names_in(const std::string& file)
{
    std::set<std::string> names;
    for (std::size_t n = 1; n * kavusers::record_size <= file.size(); ++n) {
        auto record = record_at(file, n);
        if (record.end_of_list())
            break;
        auto name = record.text(kavusers::TextField::name);
        names.emplace(name.begin(), name.end());
    }
    return names;
}

RunResult run_shell(const std::string& dir, const std::string& script, std::vector<std::string> environment = {})
{
    RunOptions options;
    options.environment = std::move(environment);
    options.environment.push_back(search_path());
    return run_program("/bin/sh", dir, { "-c", script }, options);
}

}

TEST(Readme, ShowsTheExampleStartUpScriptsAsTheyStand)
{
    auto readme = source_file("README.md");
    for (auto path : { "docs/examples/startkav.sh", "docs/examples/STARTKAV.BAT" }) {
        SCOPED_TRACE(path);
        auto text = source_file(path);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(readme.find(as_code_block(text)), std::string::npos);
    }
    auto batch = source_file("docs/examples/STARTKAV.BAT");
    EXPECT_EQ(std::count(batch.begin(), batch.end(), '\n'), std::count(batch.begin(), batch.end(), '\r'))
        << "a DOS batch file ends its lines with CR LF";
}

TEST(Readme, TheStartUpScriptExportsTracksUpdatesAndStopsAtTheFirstFailure)
{
    auto script = std::string(KAVUSERS_SOURCE_DIR) + "/docs/examples/startkav.sh";
    struct Case {
        const char* what;
        bool user_file;
        int tracker_status;
        int status;
        std::string error;
        bool updated;
        bool marker_there = false; // another script's, left as it is
    } const cases[] = {
        { "all goes well", true, 0, 0, "", true },
        { "the tracking program fails", true, 3, 3, "startkav: the tracking program ended with status 3; no update\n", false },
        { "no user file", false, 0, 2,
            "kavusers: USERS.BBS not found in {dir}\nstartkav: kavusers READ ended with status 2; nothing was changed\n",
            false },
        { "a marker already there", true, 0, 0, "", true, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
        dir.write("tracker.sh", "cp CHANGES.DAT KAVUSERS.DAT; exit " + std::to_string(c.tracker_status) + "\n");
        std::filesystem::remove(dir.file("KAVUSERS.TMP"));
        if (c.marker_there)
            dir.write("KAVUSERS.TMP", "another script's");
        if (!c.user_file)
            std::filesystem::remove(dir.file("USERS.BBS"));
        auto before = c.user_file ? dir.read("USERS.BBS") : "";

        auto result = run_shell(dir.path(), "exec " + script, { "BBS=" + dir.path(), "TRACKER=sh tracker.sh" });
        EXPECT_EQ(result.status, c.status) << result.err;
        auto error = c.error;
        if (auto at = error.find("{dir}"); at != std::string::npos)
            error.replace(at, 5, dir.path());
        EXPECT_EQ(result.err, error);
        if (c.marker_there)
            EXPECT_EQ(dir.read("KAVUSERS.TMP"), "another script's");
        else
            EXPECT_FALSE(dir.exists("KAVUSERS.TMP")) << "the marker it made is removed however the script ends";
        if (c.updated) {
            EXPECT_TRUE(dir.exists("USERS.BAC"));
            EXPECT_EQ(names_in(dir.read("USERS.BBS")).size(), 10u);
            EXPECT_FALSE(names_in(dir.read("USERS.BBS")).contains("Hannah Takahashi"));
        } else if (c.user_file) {
            EXPECT_EQ(dir.read("USERS.BBS"), before);
            EXPECT_FALSE(dir.exists("USERS.BAC"));
        }
    }
}

TEST(Readme, TheRecipeGetsAPurgedUserBackFromTheBackup)
{
    auto readme = source_file("README.md");
    auto start = readme.find("    usersbbs list USERS.BAC");
    auto end = readme.find("kavusers UPDATE && rm KAVUSERS.TMP\n", start);
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    auto recipe = readme.substr(start, end + std::string("kavusers UPDATE && rm KAVUSERS.TMP\n").size() - start);

    TempDir dir;
    ASSERT_EQ(run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
    std::filesystem::copy_file(dir.file("CHANGES.DAT"), dir.file("KAVUSERS.DAT"));
    ASSERT_EQ(run_kavusers(dir.path(), { "UPDATE" }).status, 0);
    ASSERT_FALSE(names_in(dir.read("USERS.BBS")).contains("Hannah Takahashi"));
    auto backup = dir.read("USERS.BAC");
    auto purged = record_at(backup, 9);
    auto name = purged.text(kavusers::TextField::name);
    ASSERT_EQ(std::string(name.begin(), name.end()), "Hannah Takahashi");
    std::filesystem::remove(dir.file("KAVUSERS.TMP"));

    auto result = run_shell(dir.path(), recipe);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("\n 9  Hannah Takahashi"), std::string::npos) << "the listing shows the record's number";
    auto users = dir.read("USERS.BBS");
    ASSERT_EQ(users.size(), 11 * kavusers::record_size);
    auto back = record_at(users, 11);
    EXPECT_EQ(back.security(), 20);
    EXPECT_TRUE(back.is_deleted()) << "a change never clears the delete marks";
    auto expected = purged;
    expected.set_security(20);
    EXPECT_EQ(back.bytes, expected.bytes);
    EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
}
#endif
