// What other programs put at the names a run writes, and the user file's
// special bits: no new file of a run writes through a name another program
// planted, shows a byte to a descriptor held on it, or carries such a bit.
#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/update_faults.hpp"
#include "support/users.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#ifdef KAVUSERS_BINARY

using namespace test_support;

namespace {

std::string users()
{
    return user_file({ User("ANNE").security(20), User("BOB").security(30), User("CARL").security(40) });
}

}

// Whatever KAVUSERS.DAT stands for when an export starts, the export takes
// its name as a new file: a link to the user file or to a file outside, a
// hard link, a dangling link, a file another program holds open. Nothing it
// stood for sees a byte of the export.
TEST(ForeignWrites, AnExportNeverWritesThroughWhatKavusersDatStandsFor)
{
    auto const user_bytes = users();
    TempDir outside;
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> plant;
    } const cases[] = {
        { "a link to USERS.BBS", [](const TempDir& dir) { std::filesystem::create_symlink("USERS.BBS", dir.file("KAVUSERS.DAT")); } },
        { "a hard link to USERS.BBS",
            [](const TempDir& dir) { std::filesystem::create_hard_link(dir.file("USERS.BBS"), dir.file("KAVUSERS.DAT")); } },
        { "a link to a file outside",
            [&](const TempDir& dir) { std::filesystem::create_symlink(outside.file("victim"), dir.file("KAVUSERS.DAT")); } },
        { "a dangling link",
            [&](const TempDir& dir) { std::filesystem::create_symlink(outside.file("made"), dir.file("KAVUSERS.DAT")); } },
        { "a leftover of a killed export", [](const TempDir& dir) { dir.write("KAVUSERS.DA~", "HALF AN EXPORT"); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        outside.write("victim", "root::0:0:victim");
        ::chmod(outside.file("victim").c_str(), 0640);
        std::filesystem::remove(outside.file("made"));
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", user_bytes);
        c.plant(dir);
        auto result = run_kavusers(dir.path(), { "READ" });
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(dir.read("USERS.BBS"), user_bytes);
        EXPECT_EQ(outside.read("victim"), "root::0:0:victim");
        EXPECT_FALSE(outside.exists("made"));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file("KAVUSERS.DAT"))));
        EXPECT_TRUE(dir.read("KAVUSERS.DAT").starts_with("\"\",\"ANNE\","));
        EXPECT_FALSE(dir.exists("KAVUSERS.DA~"));
    }
}

TEST(ForeignWrites, ADescriptorHeldOnKavusersDatReadsNothingOfTheExport)
{
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", user_file({ User("ANNE").password("HUNTER2").security(20) }));
    ::chmod(dir.file("USERS.BBS").c_str(), 0600);
    dir.write("KAVUSERS.DAT", "");
    ::chmod(dir.file("KAVUSERS.DAT").c_str(), 0666);
    // The door's descriptor, opened before the run, read after it.
    int door = ::open(dir.file("KAVUSERS.DAT").c_str(), O_RDWR);
    ASSERT_GE(door, 0);
    auto result = run_kavusers(dir.path(), { "READ" });
    EXPECT_EQ(result.status, 0) << result.err;
    char buffer[256];
    EXPECT_EQ(::pread(door, buffer, sizeof buffer, 0), 0);
    struct stat held {};
    ASSERT_EQ(::fstat(door, &held), 0);
    EXPECT_EQ(held.st_mode & 0777, 0666u) << "the door's file was not touched";
    ::close(door);
    EXPECT_NE(dir.read("KAVUSERS.DAT").find("HUNTER2"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(dir.file("KAVUSERS.DAT")).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A user file with every special bit: no new file of a run ever has one, and
// each is made for its creator alone, given its owner, and only then its bits.
TEST(ForeignWrites, NoNewFileEverHasASetUidBitAndTheOwnerComesBeforeTheBits)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    for (auto word : { "UPDATE", "READ" }) {
        SCOPED_TRACE(word);
        TempDir dir, trace_dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users());
        ::chmod(dir.file("USERS.BBS").c_str(), 07755);
        dir.write("KAVUSERS.DAT", "ANNE,25\r\n");
        auto trace = trace_dir.file("trace");
        auto result = run_program(strace, dir.path(), strace_kavusers(trace, { "-e", "trace=openat,fchown,fchmod" }, { word }));
        ASSERT_EQ(result.status, 0) << result.err;
        for (auto const& name : dir.names()) {
            struct stat st {};
            ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0);
            if (name != "KAVUSERS.TMP" && (std::string(word) == "UPDATE" || name != "USERS.BBS")) {
                EXPECT_EQ(st.st_mode & 07000, 0u) << name;
            }
        }
        // Each creation: 0600 exclusively, given its owner, only then other
        // bits, never a special one.
        std::vector<std::string> lines;
        std::istringstream trace_text(trace_dir.read("trace"));
        for (std::string line; std::getline(trace_text, line);)
            lines.push_back(line);
        auto mode_of = [](const std::string& line) {
            return std::stoul(line.substr(line.find(", ") + 2), nullptr, 8);
        };
        std::size_t creations = 0;
        bool owned = true;
        for (auto const& line : lines) {
            if (line.find("O_CREAT") != std::string::npos) {
                ++creations;
                owned = false;
                EXPECT_NE(line.find("O_EXCL"), std::string::npos) << line;
                EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
            } else if (line.find("fchown(") != std::string::npos) {
                owned = true;
            } else if (line.find("fchmod(") != std::string::npos) {
                EXPECT_EQ(mode_of(line) & 07000, 0u) << line;
                if (!owned) {
                    EXPECT_EQ(mode_of(line), 0600u) << "the owner first: " << line;
                }
            }
        }
        EXPECT_EQ(creations, std::string(word) == "UPDATE" ? 2u : 1u);
    }
}

#endif
