// The program's tones end to end: the sound card writing into a WAV file (no
// sound hardware needed), the PC speaker's events recorded into an ordinary
// file, silence at every kind of end, and runs without a working device.
#include "platform/posix/speaker_devices.hpp"
#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"
#include "tools/tone_measure.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace test_support;
using Clock = std::chrono::steady_clock;

namespace {

using tone_measure::controlling_terminal_is_a_console;
using tone_measure::event_records;
using tone_measure::EventRecord;
using tone_measure::expect_tones;
using tone_measure::measure_wav;

const double tick_s = 1 / platform::ticks_per_second;

// The change step's three tones and the dropped user's two.
const std::vector<std::pair<int, int>> change_step { { 110, 1 }, { 500, 1 }, { 200, 1 } };
const std::vector<std::pair<int, int>> dropped_user { { 110, 1 }, { 300, 1 } };

std::vector<std::pair<int, int>> joined(std::initializer_list<std::vector<std::pair<int, int>>> parts)
{
    std::vector<std::pair<int, int>> out;
    for (auto const& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Bbs {
    std::vector<kavusers::UserRecord> users;
    std::string change_list;
};

// Two change steps (one of them to level 0) and one dropped user.
Bbs two_changes_one_drop()
{
    return { { User("ALPHA").security(10), User("BETA").security(20), User("GAMMA").security(30) },
        "ALPHA,0\r\nBETA,25\r\n" };
}

// Every user changed to 0, so every one sounds five tones.
Bbs all_dropped(int count)
{
    Bbs bbs;
    for (int i = 1; i <= count; ++i) {
        auto name = "USER " + std::to_string(i);
        bbs.users.push_back(User(name).security(static_cast<std::uint16_t>(10 + i)));
        bbs.change_list += "USER_" + std::to_string(i) + ",0\r\n";
    }
    return bbs;
}

void lay_out(const TempDir& dir, const Bbs& bbs)
{
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", user_file(bbs.users));
    dir.write("KAVUSERS.DAT", bbs.change_list);
}

// The real binary with exactly these sound settings, whatever the test's own
// environment says.
std::vector<std::string> command(const std::vector<std::string>& environment, const std::vector<std::string>& args)
{
    std::vector<std::string> out { "-u", "KAVUSERS_SOUND", "-u", "ALSA_CONFIG_PATH", "-u", "TONE_WAV" };
    out.insert(out.end(), environment.begin(), environment.end());
    auto program = kavusers_command();
    out.insert(out.end(), program.begin(), program.end());
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

RunResult run_with(const TempDir& dir, const std::vector<std::string>& environment, const std::vector<std::string>& args)
{
    return run_program("/usr/bin/env", dir.path(), command(environment, args));
}

// The recorded events are these tones one tick apart, then one silence.
void expect_events(const std::vector<EventRecord>& records, const std::vector<std::pair<int, int>>& tones)
{
    ASSERT_EQ(records.size(), tones.size() + 1);
    double due = 0;
    for (std::size_t i = 0; i <= tones.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i + 1));
        EXPECT_EQ(records[i].type, EV_SND);
        EXPECT_EQ(records[i].code, SND_TONE);
        EXPECT_EQ(records[i].value, i < tones.size() ? tones[i].first : 0);
        EXPECT_NEAR(records[i].seconds - records[0].seconds, due, 0.025);
        if (i < tones.size())
            due += tones[i].second * tick_s;
    }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool machine_has_a_pc_speaker()
{
    int fd = platform::open_tone_event_device("/dev/input");
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// Makes a file immutable (so that even root cannot write it) while it lives.
class Immutable {
public:
    explicit Immutable(std::string path)
        : m_path(std::move(path))
    {
        m_done = run_program("/usr/bin/env", ".", { "chattr", "+i", m_path }).status == 0;
    }
    ~Immutable()
    {
        if (m_done)
            run_program("/usr/bin/env", ".", { "chattr", "-i", m_path });
    }
    bool done() const { return m_done; }

private:
    std::string m_path;
    bool m_done = false;
};

}

TEST(SpeakerRun, EveryChangeStepAndEveryDroppedUserSoundInOrderOnEachDevice)
{
    // The Windows program records the same events; it has no ALSA.
    bool card_built_in = platform::sound_card_built_in() && windows_program_under_test().empty();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Bbs bbs;
        std::vector<std::pair<int, int>> tones;
    } const cases[] = {
        { "two change steps, one dropped user", { "UPDATE" }, two_changes_one_drop(),
            joined({ change_step, change_step, dropped_user }) },
        { "no change step, a user already at 0", { "UPDATE" },
            { { User("KEPT").security(5), User("GONE").security(0), User("ALSO KEPT").security(7) }, "" },
            dropped_user },
        { "export", { "READ" }, two_changes_one_drop(), {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        double length_s = 0;
        for (auto const& tone : c.tones)
            length_s += tone.second * tick_s;
        TempDir quiet_dir, card_dir, speaker_dir, recordings;
        for (auto* dir : { &quiet_dir, &card_dir, &speaker_dir })
            lay_out(*dir, c.bbs);
        auto wav = recordings.file("tones.wav");
        auto events = recordings.file("events");
        recordings.write("events", "");

        auto quiet = run_with(quiet_dir, { "KAVUSERS_SOUND=none" }, c.args);
        auto card_environment = tone_measure::wav_environment(wav);
        card_environment.push_back("KAVUSERS_SOUND=alsa");
        auto card = run_with(card_dir, card_environment, c.args);
        auto start = Clock::now();
        auto speaker = run_with(speaker_dir, { "KAVUSERS_SOUND=pcspkr:" + events }, c.args);
        auto speaker_s = seconds_since(start);

        // The tones disturb nothing: screen, status and files as without them.
        for (auto const* result : { &card, &speaker }) {
            EXPECT_EQ(result->out, quiet.out);
            EXPECT_EQ(result->err, "");
            EXPECT_EQ(result->status, quiet.status);
        }
        for (auto const* dir : { &card_dir, &speaker_dir }) {
            ASSERT_EQ(dir->names(), quiet_dir.names());
            for (auto const& name : quiet_dir.names())
                EXPECT_EQ(dir->read(name), quiet_dir.read(name)) << name;
        }

        if (card_built_in && c.tones.empty()) {
            EXPECT_FALSE(recordings.exists("tones.wav")) << "a run without tones never opens the sound card";
        } else if (card_built_in) {
            auto measured = measure_wav(wav);
            expect_tones(measured, c.tones);
            EXPECT_NEAR(measured.total_ticks, length_s / tick_s, 0.05) << "nothing before, between or after the tones";
        }

        auto records = event_records(recordings.read("events"));
        if (c.tones.empty())
            EXPECT_TRUE(records.empty());
        else
            expect_events(records, c.tones);
        EXPECT_GE(speaker_s, length_s - 0.002) << "the program waits for its last tone to end";
    }
}

TEST(SpeakerRun, WithoutAPcSpeakerTheSoundCardIsTaken)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "the Windows program has no sound card output";
    if (!platform::sound_card_built_in() || machine_has_a_pc_speaker())
        GTEST_SKIP() << (machine_has_a_pc_speaker() ? "this machine has a PC speaker" : "built without ALSA");
    TempDir dir, recordings;
    lay_out(dir, two_changes_one_drop());
    auto wav = recordings.file("tones.wav");
    auto result = run_with(dir, tone_measure::wav_environment(wav), { "UPDATE" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    expect_tones(measure_wav(wav), joined({ change_step, change_step, dropped_user }));
}

TEST(SpeakerRun, AFailureRightAfterAToneStillLetsItSoundItsWholeLengthThenSilences)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "the failure comes from a Linux file attribute (chattr +i)";
    struct Device {
        const char* name;
        bool card;
    } const devices[] = { { "sound card", true }, { "pc speaker", false } };
    for (auto const& device : devices) {
        SCOPED_TRACE(device.name);
        if (device.card && !platform::sound_card_built_in())
            continue;
        TempDir dir, recordings;
        // The change step sounds its tones, then writing the record fails.
        lay_out(dir, { { User("ALPHA").security(10), User("BETA").security(20) }, "ALPHA,0\r\n" });
        Immutable user_file(dir.file("USERS.BBS"));
        if (!user_file.done())
            GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
        auto wav = recordings.file("tones.wav");
        auto events = recordings.file("events");
        recordings.write("events", "");
        auto environment = device.card ? tone_measure::wav_environment(wav) : std::vector<std::string> {};
        environment.push_back(device.card ? "KAVUSERS_SOUND=alsa" : "KAVUSERS_SOUND=pcspkr:" + events);

        auto result = run_with(dir, environment, { "UPDATE" });
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.out.find("Error Occured During UPDATE of USERS.BBS - Aborted."), std::string::npos) << result.out;
        EXPECT_TRUE(result.err.starts_with("kavusers: USERS.BBS: ")) << result.err;
        if (device.card) {
            auto measured = measure_wav(wav);
            expect_tones(measured, change_step);
            EXPECT_NEAR(measured.total_ticks, 3.0, 0.05) << "the last tone whole, nothing after it";
        } else {
            expect_events(event_records(recordings.read("events")), change_step);
        }
    }
}

TEST(SpeakerRun, ASignalDuringTheTonesSilencesThePcSpeakerAndEndsTheProgramByIt)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "the Windows program gets console events, not signals (RealTerminal.CtrlC* checks those)";
    for (int signal_number : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(strsignal(signal_number));
        TempDir dir, recordings;
        lay_out(dir, all_dropped(12)); // 60 tones: more than three seconds
        auto events = recordings.file("events");
        recordings.write("events", "");
        auto argv_strings = command({ "KAVUSERS_SOUND=pcspkr:" + events }, { "UPDATE" });
        argv_strings.insert(argv_strings.begin(), "/usr/bin/env");

        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::chdir(dir.path().c_str()) != 0)
                ::_exit(127);
            // A shell without job control starts background jobs with SIGINT
            // ignored, and the program rightly keeps it so.
            ::signal(signal_number, SIG_DFL);
            sigset_t signals;
            sigemptyset(&signals);
            sigaddset(&signals, signal_number);
            ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
            std::vector<char*> argv;
            for (auto& a : argv_strings)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Wait until a few tones have sounded, then interrupt.
        wait_until([&] { return recordings.read("events").size() >= 4 * sizeof(input_event); }, 10s, 5ms);
        auto signalled = Clock::now();
        ::kill(pid, signal_number);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;

        auto records = event_records(recordings.read("events"));
        ASSERT_GE(records.size(), 5u);
        EXPECT_LT(records.size(), 60u) << "the signal came during the tones";
        EXPECT_EQ(records.back().value, 0) << "silent at the end";
        for (std::size_t i = 0; i + 1 < records.size(); ++i)
            EXPECT_NE(records[i].value, 0) << "tones follow one another without silence";
        double signalled_s = std::chrono::duration<double>(signalled.time_since_epoch()).count();
        EXPECT_NEAR(records.back().seconds, signalled_s, 0.03) << "silenced at once, not at the tone's end";
    }
}

TEST(SpeakerRun, WithoutAWorkingDeviceTheRunIsTheSameAndItsTonesCostNoTime)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "the Windows program's device choices other than a recording all come to Beep";
    TempDir config;
    config.write("empty.conf", "");
    auto no_card = "ALSA_CONFIG_PATH=" + config.file("empty.conf");
    std::vector<std::vector<std::string>> settings {
        { "KAVUSERS_SOUND=none" },
        { "KAVUSERS_SOUND=alsa", no_card },
        { "KAVUSERS_SOUND=pcspkr:/nonexistent/event0" },
    };
    bool console = controlling_terminal_is_a_console();
    bool pc_speaker = machine_has_a_pc_speaker();
    if (!console)
        settings.push_back({ "KAVUSERS_SOUND=console" });
    if (!pc_speaker)
        settings.push_back({ "KAVUSERS_SOUND=pcspkr" });
    if (!console && !pc_speaker)
        settings.push_back({ no_card });

    TempDir quiet_dir;
    auto bbs = all_dropped(12); // 60 tones: more than three seconds when sounded
    lay_out(quiet_dir, bbs);
    auto quiet = run_with(quiet_dir, { "KAVUSERS_SOUND=none" }, { "UPDATE" });
    ASSERT_EQ(quiet.status, 0);
    for (auto const& environment : settings) {
        std::string trace;
        for (auto const& e : environment)
            trace += e + " ";
        SCOPED_TRACE(trace);
        TempDir dir;
        lay_out(dir, bbs);
        auto start = Clock::now();
        auto result = run_with(dir, environment, { "UPDATE" });
        EXPECT_LT(seconds_since(start), 1.5);
        EXPECT_EQ(result.out, quiet.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(dir.read("USERS.BBS"), quiet_dir.read("USERS.BBS"));
    }
}

// The words of KAVUSERS_SOUND in any case. A value that names no device
// silences the run and says so: whoever set it did not want the default,
// which here would find the sound card.
TEST(SoundWords, AreTakenInAnyCaseAndAnUnknownOneSilencesTheRunWithAWarning)
{
    bool windows = !windows_program_under_test().empty();
    enum class Heard { Nothing, Events, Card };
    struct Case {
        std::string value;
        Heard heard;
        std::string error;
    };
    auto unknown = [](const std::string& value) {
        return "kavusers: KAVUSERS_SOUND: \"" + value
            + "\" names no tone device (auto, none, off, pcspkr, alsa, console); the run was silent\n";
    };
    std::vector<Case> cases {
        { "off", Heard::Nothing, "" },
        { "OFF", Heard::Nothing, "" },
        { "None", Heard::Nothing, "" },
        { "NONE", Heard::Nothing, "" },
        { "PcSpkr:", Heard::Events, "" },
        { "loud", Heard::Nothing, unknown("loud") },
        { "of", Heard::Nothing, unknown("of") },
        { "none ", Heard::Nothing, unknown("none ") },
        { "pcspkr:", Heard::Nothing, unknown("pcspkr:") },
    };
    if (platform::sound_card_built_in() && !windows) {
        cases.push_back({ "ALSA", Heard::Card, "" });
        // Empty is auto, with no warning: here the sound card is the first
        // device that works.
        if (!machine_has_a_pc_speaker() && !controlling_terminal_is_a_console())
            cases.push_back({ "", Heard::Card, "" });
    }

    auto bbs = all_dropped(12); // 60 tones: more than three seconds when sounded
    TempDir quiet_dir;
    lay_out(quiet_dir, bbs);
    auto start = Clock::now();
    auto quiet = run_with(quiet_dir, { "KAVUSERS_SOUND=none" }, { "UPDATE" });
    auto quiet_s = seconds_since(start);
    ASSERT_EQ(quiet.status, 0);
    for (auto const& c : cases) {
        SCOPED_TRACE("KAVUSERS_SOUND=" + c.value);
        TempDir dir, recordings;
        lay_out(dir, bbs);
        auto wav = recordings.file("tones.wav");
        auto events = recordings.file("events");
        recordings.write("events", "");
        auto environment = tone_measure::wav_environment(wav);
        environment.push_back("KAVUSERS_SOUND=" + c.value + (c.heard == Heard::Events ? events : ""));
        start = Clock::now();
        auto result = run_with(dir, environment, { "UPDATE" });
        auto run_s = seconds_since(start);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, quiet.out);
        EXPECT_EQ(dir.read("USERS.BBS"), quiet_dir.read("USERS.BBS"));
        EXPECT_EQ(event_records(recordings.read("events")).size(), c.heard == Heard::Events ? 61u : 0u);
        EXPECT_EQ(recordings.exists("tones.wav"), c.heard == Heard::Card);
        if (c.heard == Heard::Nothing) {
            EXPECT_LT(run_s, quiet_s + 1.5) << "silence costs no time";
        }
    }
}

namespace {

// The program with SIGPIPE as a shell would leave it, whatever the tests'
// own disposition: a run that it would end must show it.
RunResult run_with_default_pipe_signal(
    const TempDir& dir, std::vector<std::string> environment, const std::vector<std::string>& args)
{
    environment.insert(environment.begin(), "--default-signal=PIPE");
    return run_program("/usr/bin/env", dir.path(), command(environment, args));
}

const std::string broken_pipe_warning
    = "kavusers: KAVUSERS_SOUND: the tone device failed (Broken pipe); the tones were turned off\n";
const std::string would_wait_warning
    = "kavusers: KAVUSERS_SOUND: the tone device failed (it would make the run wait); the tones were turned off\n";

// A FIFO of `dir` that this process reads: opened before the run, so that the
// run's open finds a reader.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
    {
        if (::mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed: " + path);
        m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("cannot open the FIFO: " + path);
    }
    ~FifoReader() { close(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // Fills the FIFO until it takes no more, so that a writer would wait.
    void fill()
    {
        int writer = ::open(("/proc/self/fd/" + std::to_string(m_fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        std::string block(4096, 'x');
        while (::write(writer, block.data(), block.size()) > 0) { }
        ::close(writer);
    }
    // Waits for the first event, reads it and goes away.
    void read_one_and_leave()
    {
        pollfd ready { m_fd, POLLIN, 0 };
        ::poll(&ready, 1, 10'000);
        input_event event {};
        (void)!::read(m_fd, &event, sizeof event);
        close();
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

}

// A recording whose reader goes away after the first tone: the write fails
// with EPIPE (no SIGPIPE ends the run), the tones stop with a warning, and the
// update is done as it would be without them.
TEST(ToneRecording, AReaderThatGoesAwayTurnsTheTonesOffWithAWarning)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "FIFOs are the Linux program's";
    auto bbs = all_dropped(12);
    TempDir quiet_dir, dir, recordings;
    lay_out(quiet_dir, bbs);
    lay_out(dir, bbs);
    auto quiet = run_with(quiet_dir, { "KAVUSERS_SOUND=none" }, { "UPDATE" });
    ASSERT_EQ(quiet.status, 0);
    FifoReader reader(recordings.file("tones"));
    std::thread leaving([&] { reader.read_one_and_leave(); });
    auto result = run_with_default_pipe_signal(dir, { "KAVUSERS_SOUND=pcspkr:" + recordings.file("tones") }, { "UPDATE" });
    leaving.join();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, broken_pipe_warning);
    EXPECT_EQ(result.out, quiet.out);
    EXPECT_EQ(dir.names(), quiet_dir.names());
    EXPECT_EQ(dir.read("USERS.BBS"), quiet_dir.read("USERS.BBS"));
}

// A FIFO that nobody reads holds up neither the run nor the handler of a
// signal that stops it: one nobody has open is no device, and one whose
// reader takes nothing turns the tones off at the first tone. The run ends
// within a second of a SIGTERM (or by itself before it), and leaves no
// temporary file.
TEST(ToneRecording, AFifoNobodyReadsNeverHoldsUpTheRun)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "FIFOs are the Linux program's";
    auto bbs = all_dropped(40); // 200 tones: about eleven seconds when sounded
    for (bool held_open : { false, true }) {
        SCOPED_TRACE(held_open ? "a reader that reads nothing" : "no reader");
        TempDir dir, recordings;
        lay_out(dir, bbs);
        auto fifo = recordings.file("tones");
        std::optional<FifoReader> reader;
        if (held_open) {
            reader.emplace(fifo);
            reader->fill();
        } else {
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        }
        auto program = start_program("/usr/bin/env", dir.path(), command({ "KAVUSERS_SOUND=pcspkr:" + fifo }, { "UPDATE" }));
        std::this_thread::sleep_for(300ms);
        ::kill(program.pid, SIGTERM);
        auto signalled = Clock::now();
        // The output is small: waiting for its end does not hold the pipes.
        std::thread watchdog([&, pid = program.pid] {
            while (seconds_since(signalled) < 5) {
                if (::kill(pid, 0) != 0)
                    return;
                std::this_thread::sleep_for(10ms);
            }
            ::kill(pid, SIGKILL);
        });
        auto result = finish_program(program);
        watchdog.join();
        EXPECT_LT(seconds_since(signalled), 1.0) << "the run was held up";
        EXPECT_NE(result.signal, SIGKILL);
        EXPECT_TRUE(result.status == 0 || result.signal == SIGTERM) << result.status << " " << result.signal;
        if (result.status == 0) {
            EXPECT_EQ(result.err, held_open ? would_wait_warning : "");
        }
        EXPECT_FALSE(dir.exists("USERS.BA~"));
        EXPECT_FALSE(dir.exists("USERS.TMP"));
    }
}

// Root in an account's directory opens a KAVUSERS_SOUND path only after the
// switch, as that account: a FIFO there, the account's own link to a file
// only root may write (followed, as the account), a third account's link
// (never followed). Root in a directory of its own follows no other
// account's link either (here in a shared directory like /tmp). Nothing
// outside is opened for writing as root; strace shows the order.
TEST(ToneRecording, AsRootNoFileOutsideIsOpenedForWriting)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "accounts are the Linux program's";
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root";
    REQUIRE_STRACE(strace);
    struct Account {
        uid_t uid = 0;
        gid_t gid = 0;
    };
    auto account = [](const char* name) {
        auto* entry = ::getpwnam(name);
        return entry ? Account { entry->pw_uid, entry->pw_gid } : Account {};
    };
    auto nobody = account("nobody"), daemon = account("daemon");
    ASSERT_TRUE(nobody.uid != 0 && daemon.uid != 0);
    TempDir outside;
    ASSERT_EQ(::chmod(outside.path().c_str(), 0700), 0);
    outside.write("VICTIM", "kept");
    ASSERT_EQ(::mkfifo(outside.file("VICTIM.FIFO").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string target; // empty: a FIFO of the account's there
        uid_t owner;        // of the link or FIFO
        bool in_roots_directory;
        bool opened_as_the_account;
    } const cases[] = {
        { "fifo", "", nobody.uid, false, true },
        { "own", outside.file("VICTIM"), nobody.uid, false, true },
        { "others", outside.file("VICTIM"), daemon.uid, false, false },
        { "others.fifo", outside.file("VICTIM.FIFO"), daemon.uid, false, false },
        { "shared", outside.file("VICTIM"), nobody.uid, true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, shared;
        lay_out(dir, two_changes_one_drop());
        ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
        auto place = c.in_roots_directory ? shared.file(c.name) : dir.file(c.name);
        if (c.target.empty())
            ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(c.target, place);
        if (!c.in_roots_directory)
            give_to_nobody(dir.path());
        ASSERT_EQ(::lchown(place.c_str(), c.owner, nobody.gid), 0);
        auto trace = outside.file("trace");
        RunOptions options;
        options.environment = { "KAVUSERS_SOUND=pcspkr:" + place };
        auto result = run_program(
            strace, dir.path(), strace_kavusers(trace, { "-e", "trace=setresuid,openat" }, { "UPDATE" }), options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(outside.read("VICTIM"), "kept");
        std::ifstream in(trace);
        std::vector<std::string> calls;
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        std::filesystem::remove(trace);
        auto id = std::to_string(nobody.uid);
        auto switched = std::find_if(calls.begin(), calls.end(), [&](auto const& call) {
            return call.find("setresuid(" + id + ", " + id + ", " + id + ")") != std::string::npos
                && call.ends_with("= 0");
        });
        auto opens = [&](const std::string& call, std::string_view name) {
            return call.find("openat(") != std::string::npos
                && call.find("\"" + std::string(name) + "\"") != std::string::npos;
        };
        bool reached = false;
        for (auto call = calls.begin(); call != calls.end(); ++call) {
            bool target = opens(*call, "VICTIM") || opens(*call, "VICTIM.FIFO") || opens(*call, c.name);
            if (!target)
                continue;
            // A link's own name opened not to follow it opens nothing.
            bool writing = (call->find("O_WRONLY") != std::string::npos || call->find("O_RDWR") != std::string::npos)
                && !call->ends_with("ELOOP (Too many levels of symbolic links)");
            if (writing) {
                EXPECT_TRUE(!c.in_roots_directory && call > switched) << "opened as root: " << *call;
            }
            reached = reached || (writing && opens(*call, c.target.empty() ? c.name : "VICTIM"));
            EXPECT_FALSE(opens(*call, "VICTIM.FIFO")) << *call;
        }
        EXPECT_EQ(reached, c.opened_as_the_account);
    }
}

// A run that sounds no tone (an export; a refusal before any file, here for a
// directory whose owner has no account) looks for no device and loads no
// sound library, whichever word chose the device.
TEST(ToneRecording, ARunWithoutTonesLooksForNoDevice)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "the devices are the Linux program's";
    REQUIRE_STRACE(strace);
    constexpr uid_t no_account = 54321;
    for (bool refused : { false, true }) {
        for (std::string word : { "auto", "pcspkr", "alsa", "console" }) {
            SCOPED_TRACE(word + (refused ? ", refused" : ", an export"));
            if (refused && (!can_drop_privileges() || ::getpwuid(no_account)))
                continue;
            TempDir dir, traces;
            lay_out(dir, two_changes_one_drop());
            if (refused) {
                ASSERT_EQ(::chown(dir.path().c_str(), no_account, no_account), 0);
            }
            auto trace = traces.file("trace");
            RunOptions options;
            options.environment = { "KAVUSERS_SOUND=" + word };
            auto result = run_program(strace, dir.path(),
                strace_kavusers(trace, { "-e", "trace=openat" }, { refused ? "UPDATE" : "READ" }), options);
            EXPECT_EQ(result.status, refused ? 2 : 0) << result.err;
            std::ifstream in(trace);
            for (std::string line; std::getline(in, line);) {
                for (auto device : { "/dev/input", "/dev/snd", "/dev/tty\"", "libasound" })
                    EXPECT_EQ(line.find(device), std::string::npos) << line;
            }
        }
    }
}
