// Deferred drawing against the exact screen model: whole runs of READ and UPDATE
// on the same files, through the driver, must give the same frames, final
// screen, files, tones and exit status, and on a pseudo terminal the same
// bytes.
#include "kavusers/driver.hpp"
#include "kavusers/names.hpp"
#include "kavusers/update.hpp"
#include "platform/posix/terminal_posix.hpp"
#include "support/fakes.hpp"
#include "support/results.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace test_support;
using kavusers::Upkeep;

namespace {

using Files = std::map<std::string, std::string>;

struct Outcome {
    kavusers::ExitStatus status;
    std::vector<platform::ScreenState> frames;
    platform::ScreenState final_state;
    std::vector<Tone> tones;
    Files files;
};

// The frames asked for by the clock, as the issue of a slow terminal would
// meet them: the first offers, one a while in, and one deep into a pass.
const std::vector<std::uint64_t> frame_offers { 1, 3, 97, 5000 };

// The change pass's last screen is cleared by the rebuild: run as its own
// command, it ends there, with the screen as the pass left it.
const std::string change_pass_only = "the change pass alone";

Outcome run_once(const Files& files, const std::string& command, Upkeep upkeep,
    const std::vector<std::uint64_t>& frames = frame_offers)
{
    TempDir dir;
    for (auto const& [name, bytes] : files)
        dir.write(name, bytes);
    ChangeDirectory cd(dir.path());
    FakePlatform fake;
    fake.terminal = ModelTerminal(frames);
    auto platform = fake.platform();
    Outcome outcome;
    if (command == change_pass_only) {
        kavusers::Run run(platform, upkeep);
        kavusers::show_title_block(run.console());
        kavusers::OpenFiles files;
        auto& user_file = files.keep(value_of(kavusers::open_user_file(run.files(), kavusers::user_file_name)));
        value_of(kavusers::update_users(run, files, user_file));
        value_of(files.close_all());
        run.console().finish();
        outcome.status = run.status();
    } else {
        outcome.status = kavusers::run_kavusers(platform, command, upkeep);
    }
    outcome.frames = fake.terminal.frames();
    outcome.final_state = fake.terminal.last();
    outcome.tones = fake.speaker.tones;
    outcome.files = dir.files();
    return outcome;
}

void expect_same(const Outcome& exact, const Outcome& deferred)
{
    EXPECT_EQ(exact.status, deferred.status);
    ASSERT_EQ(exact.frames.size(), deferred.frames.size());
    for (std::size_t i = 0; i < exact.frames.size(); ++i)
        EXPECT_TRUE(same_state(exact.frames[i], deferred.frames[i])) << "frame " << i + 1;
    EXPECT_TRUE(same_state(exact.final_state, deferred.final_state))
        << "exact:\n" << platform::final_screen_text(exact.final_state) << "deferred:\n"
        << platform::final_screen_text(deferred.final_state);
    EXPECT_EQ(exact.tones, deferred.tones);
    ASSERT_EQ(exact.files.size(), deferred.files.size());
    for (auto const& [name, bytes] : exact.files) {
        auto other = deferred.files.find(name);
        ASSERT_NE(other, deferred.files.end()) << name;
        EXPECT_TRUE(bytes == other->second) << name << " differs";
    }
}

void expect_same_runs(const Files& files, const std::vector<std::uint64_t>& frames = frame_offers)
{
    for (std::string command : { std::string("READ"), std::string("UPDATE"), change_pass_only }) {
        SCOPED_TRACE(command);
        auto exact = run_once(files, command, Upkeep::Exact, frames);
        auto deferred = run_once(files, command, Upkeep::Deferred, frames);
        expect_same(exact, deferred);
    }
}

// A BBS directory: the user file, the marker and a change list for UPDATE
// (READ replaces it).
Files directory(const std::vector<kavusers::UserRecord>& users, std::uint32_t seed, std::string tail = "")
{
    return { { "KAVUSERS.TMP", "" }, { "USERS.BBS", user_file(users) + tail },
        { "KAVUSERS.DAT", change_list_for(users, seed, 300) } };
}

const char* name_of(Variation variation)
{
    switch (variation) {
    case Variation::Plain:
        return "plain";
    case Variation::Damaged:
        return "damaged";
    case Variation::ZigZag:
        return "zig-zag";
    }
    return "?";
}

}

TEST(DeferredDrawing, SamplesOfSeveralSizesGiveTheSameRunsAsTheExactModel)
{
    // Sizes around the user file's read buffer of 2849 records, where the
    // panels' records are released, and one beyond the 5000th offer.
    const std::size_t sizes[] = { 0, 1, 2, 24, 2848, 2849, 2850, 6000 };
    for (auto variation : { Variation::Plain, Variation::Damaged, Variation::ZigZag }) {
        for (auto size : sizes) {
            SCOPED_TRACE(std::string(name_of(variation)) + ", " + std::to_string(size) + " users");
            auto seed = static_cast<std::uint32_t>(size * 3 + static_cast<std::size_t>(variation));
            expect_same_runs(directory(generated_users(seed, size, variation), seed));
        }
    }
}

TEST(DeferredDrawing, EveryFrameIsTheSameWhenEveryOfferIsAFrame)
{
    // Every state the exact model offers, shown.
    std::vector<std::uint64_t> every_offer;
    for (std::uint64_t i = 1; i <= 3000; ++i)
        every_offer.push_back(i);
    for (auto variation : { Variation::Plain, Variation::Damaged, Variation::ZigZag }) {
        SCOPED_TRACE(name_of(variation));
        auto users = generated_users(77, 300, variation);
        expect_same_runs(directory(users, 78), every_offer);
    }
}

class DeferredDrawingPrefixes : public ::testing::TestWithParam<Variation> { };

TEST_P(DeferredDrawingPrefixes, EveryPrefixOfTheFirst200RecordsGivesTheSameRuns)
{
    auto users = generated_users(2024, 200, GetParam());
    auto list = change_list_for(users, 2025, 300);
    for (std::size_t count = 0; count <= users.size(); ++count) {
        SCOPED_TRACE("the first " + std::to_string(count) + " records");
        std::vector<kavusers::UserRecord> prefix(users.begin(), users.begin() + static_cast<std::ptrdiff_t>(count));
        expect_same_runs({ { "KAVUSERS.TMP", "" }, { "USERS.BBS", user_file(prefix) }, { "KAVUSERS.DAT", list } });
        if (::testing::Test::HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DeferredDrawingPrefixes, ::testing::Values(Variation::Damaged, Variation::ZigZag),
    [](const ::testing::TestParamInfo<Variation>& info) {
        return info.param == Variation::Damaged ? std::string("Damaged") : std::string("ZigZag");
    });

TEST(DeferredDrawing, EndsOfTheFileAndOfTheListGiveTheSameRuns)
{
    auto users = generated_users(5, 3000, Variation::Damaged);
    std::string cut_short(users.back().bytes.begin(), users.back().bytes.begin() + 100);
    users.pop_back();
    struct Case {
        const char* what;
        std::string tail;
    } const cases[] = {
        { "a last record cut short", cut_short },
        { "records after the end of the list", std::string(kavusers::record_size, '\0') + user_file({ User("AFTER").security(3) }) },
        { "a file ending one byte into a record", "X" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same_runs(directory(users, 6, c.tail));
    }
}

TEST(DeferredDrawing, ALongRecordWhoseTailsStayVisibleAcrossTheReadBufferGivesTheSameRuns)
{
    // Record 200 fills every panel row up to column 80; all later records are
    // short, so its tails stay on the screen to the end, while the read
    // buffer that held it is filled again with records 2850 on.
    auto users = generated_users(9, 4000, Variation::Plain);
    for (auto& user : users) {
        for (auto field : { kavusers::TextField::from, kavusers::TextField::password, kavusers::TextField::time,
                 kavusers::TextField::phone })
            user.bytes[static_cast<std::size_t>(field)] = 1;
        user.bytes[0] = std::min<std::uint8_t>(user.bytes[0], 6);
    }
    for (auto field : { kavusers::TextField::name, kavusers::TextField::from, kavusers::TextField::password,
             kavusers::TextField::time, kavusers::TextField::phone })
        users[199].bytes[static_cast<std::size_t>(field)] = 40;
    users[199].set_security(32768);
    // Changes only before it: a change panel would draw the screen.
    auto files = directory(users, 10);
    files["KAVUSERS.DAT"] = change_list_for({ users.begin(), users.begin() + 150 }, 11, 40);
    expect_same_runs(files, { 1, 3, 97 });
}

namespace {

// Runs a command in-process with the ANSI renderer writing to a pseudo
// terminal, frames at the clock's offers, and returns every byte it sent.
std::string pty_stream(const Files& files, const std::string& command, Upkeep upkeep)
{
    int master = -1, slave = -1;
    winsize size { 25, 80, 0, 0 };
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    termios raw {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);

    // Read while the run writes, so that it never waits on a full terminal;
    // once the slave side is closed the master reads what is left, then fails.
    std::string bytes;
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            auto n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                bytes.append(buffer, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    });

    TempDir dir;
    for (auto const& [name, contents] : files)
        dir.write(name, contents);
    {
        ChangeDirectory cd(dir.path());
        FakePlatform fake;
        auto terminal = platform::make_ansi_terminal(slave, 25, 80, std::make_unique<ScriptedFrameClock>(frame_offers));
        platform::Platform platform { *fake.files, *terminal, fake.speaker, fake.keyboard, fake.interrupts, fake.errors };
        kavusers::run_kavusers(platform, command, upkeep);
    }
    ::close(slave);
    reader.join();
    ::close(master);
    return bytes;
}

}

TEST(DeferredDrawing, APseudoTerminalGetsTheSameBytes)
{
    for (auto variation : { Variation::Plain, Variation::Damaged }) {
        auto users = generated_users(31, 6000, variation);
        auto files = directory(users, 32);
        for (std::string command : { "READ", "UPDATE" }) {
            SCOPED_TRACE(std::string(name_of(variation)) + ", " + command);
            auto exact = pty_stream(files, command, Upkeep::Exact);
            auto deferred = pty_stream(files, command, Upkeep::Deferred);
            // The last frame or the end came through.
            EXPECT_NE(exact.find(command == "READ" ? "6,000" : "Re-Written"), std::string::npos);
            EXPECT_TRUE(exact == deferred) << exact.size() << " bytes against " << deferred.size();
        }
    }
}
