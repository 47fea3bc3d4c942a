// The tone devices of Linux: the records of the PC speaker's event device, detection on a machine without
// the devices, the choice, and the sound card writing into a WAV file.
#include "platform/posix/speaker_devices.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "tools/tone_measure.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <mutex>
#include <optional>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::TempDir;
using tone_measure::controlling_terminal_is_a_console;
using tone_measure::event_records;

namespace {

const auto tick = platform::tone_length(1);

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

bool machine_has_a_pc_speaker()
{
    int fd = platform::open_tone_event_device("/dev/input");
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

}

TEST(SpeakerEventDevice, WritesOneToneRecordPerToneAndASilenceRecordAfterTheLast)
{
    TempDir dir;
    dir.write("events", "");
    int fd = platform::open_tone_event_path(dir.file("events"));
    ASSERT_GE(fd, 0) << "an ordinary file records the events";
    // Stamped by the speaker's clock: a fake one, so that each stamp is exact.
    test_support::FakeClock clock;
    auto speaker = platform::make_timed_speaker(platform::make_event_tone_switch(fd, clock), clock);
    speaker->tone(110, 1);
    speaker->tone(500, 1);
    speaker->tone(200, 2);
    speaker->finish();

    auto records = event_records(dir.read("events"));
    ASSERT_EQ(records.size(), 4u);
    struct Record {
        int value;
        double seconds; // 1000 s is where the fake clock starts
    } const expected[] = { { 110, 1000.0 }, { 500, 1000.054945 }, { 200, 1000.109890 }, { 0, 1000.219780 } };
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].type, EV_SND);
        EXPECT_EQ(records[i].code, SND_TONE);
        EXPECT_EQ(records[i].value, expected[i].value);
        // Microseconds, read back as a double.
        EXPECT_NEAR(records[i].seconds, expected[i].seconds, 1e-7);
    }
}

TEST(SpeakerEventDevice, OnlyACharacterDeviceThatCanSoundTonesIsTaken)
{
    TempDir dir;
    dir.write("event0", "");
    dir.write("event1", "not a device");
    std::filesystem::create_directory(dir.file("event2"));
    // A character device, but one with no tones.
    std::filesystem::create_symlink("/dev/null", dir.file("event3"));
    std::filesystem::create_symlink("/dev/null", dir.file("event"));
    dir.write("eventx", "");
    EXPECT_EQ(platform::open_tone_event_device(dir.path()), -1);
    EXPECT_EQ(platform::open_tone_event_device(dir.file("missing")), -1);

    for (auto path : { std::string("/dev/null"), dir.file("missing"), dir.file("event2") }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(platform::open_tone_event_path(path), -1);
    }
    EXPECT_EQ(std::filesystem::file_size(dir.file("event0")), 0u) << "a scan writes nothing";
}

TEST(SpeakerEventDevice, ARecordingIsNeverReachedThroughALinkOrASecondName)
{
    TempDir dir;
    dir.write("victim", "kept");
    std::filesystem::create_symlink(dir.file("victim"), dir.file("linked"));
    std::filesystem::create_hard_link(dir.file("victim"), dir.file("second name"));
    for (auto name : { "linked", "second name" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::open_tone_event_path(dir.file(name)), -1);
    }
    EXPECT_EQ(dir.read("victim"), "kept");
    dir.write("recording", "");
    int fd = platform::open_tone_event_path(dir.file("recording"));
    EXPECT_GE(fd, 0) << "a recording of its own name is taken";
    if (fd >= 0)
        ::close(fd);
}

// A link of another account than the run's (and not root's) is never
// followed, so the file it leads to is not even opened: a FIFO with a
// reader, watched for opens, shows it. The run's own link is followed (and
// what it leads to then refused as a recording), which shows the watch sees.
TEST(SpeakerEventDevice, ALinkOfAnotherAccountIsNotFollowedToOpenAnything)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a link to nobody";
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
    int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::filesystem::create_symlink(dir.file("fifo"), dir.file("foreign"));
    std::filesystem::create_symlink(dir.file("fifo"), dir.file("own"));
    ASSERT_EQ(::lchown(dir.file("foreign").c_str(), 65534, 65534), 0);
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.file("fifo").c_str(), IN_OPEN), 0);
    auto opened = [watch] {
        alignas(struct inotify_event) char events[4096];
        return ::read(watch, events, sizeof events) > 0;
    };
    struct Case {
        const char* link;
        bool opened;
    } const cases[] = { { "foreign", false }, { "own", true } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(platform::open_tone_event_path(dir.file(c.link)), -1);
        EXPECT_EQ(opened(), c.opened);
    }
    ::close(watch);
    ::close(reader);
}

// Unlike the file layer, which only reads through a link, the tone path
// trusts no directory's owner: what it leads to is opened for writing.
TEST(SpeakerEventDevice, ALinkOfTheDirectorysOwnerIsNotFollowedEither)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as nobody in a directory of another account";
    constexpr uid_t directory_owner = 1, run_account = 65534;
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.file("fifo").c_str(), 0666), 0);
    int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::chown(dir.path().c_str(), directory_owner, directory_owner), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.file("fifo").c_str(), IN_OPEN), 0);
    struct Case {
        const char* link;
        uid_t owner;
        bool opened;
    } const cases[] = { { "owners", directory_owner, false }, { "own", run_account, true } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.link);
        std::filesystem::create_symlink(dir.file("fifo"), dir.file(c.link));
        ASSERT_EQ(::lchown(dir.file(c.link).c_str(), c.owner, c.owner), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool as_account = ::setresgid(run_account, run_account, run_account) == 0
                && ::setresuid(run_account, run_account, run_account) == 0;
            ::_exit(as_account && platform::open_tone_event_path(dir.file(c.link)) == -1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a recording is never reached through a link";
        alignas(struct inotify_event) char events[4096];
        EXPECT_EQ(::read(watch, events, sizeof events) > 0, c.opened);
    }
    ::close(watch);
    ::close(reader);
}

// The path is walked a name at a time: relative, with "." and "..", doubled
// slashes; a link anywhere on the way to a recording makes it refused.
TEST(SpeakerEventDevice, APathIsWalkedNameByNameAndALinkOnTheWayToARecordingRefusesIt)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    dir.write("sub/events", "");
    std::filesystem::create_directory_symlink(dir.file("sub"), dir.file("linked"));
    test_support::ChangeDirectory here(dir.path());
    struct Case {
        std::string path;
        bool taken;
    } const cases[] = {
        { "sub/events", true },
        { "./sub//events", true },
        { "sub/../sub/events", true },
        { "/" + dir.path() + "//sub/events", true },
        { "linked/events", false },
        { dir.file("linked") + "/events", false },
        { "sub/events/", false },
        { "sub", false },
        { "sub/missing", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        int fd = platform::open_tone_event_path(c.path);
        EXPECT_EQ(fd >= 0, c.taken);
        if (fd >= 0)
            ::close(fd);
    }
}

TEST(SpeakerConsole, IsNotFoundWithoutAVirtualConsoleAndRefusesOtherFiles)
{
    TempDir dir;
    dir.write("file", "");
    for (auto path : { std::string("/dev/null"), dir.file("file") }) {
        SCOPED_TRACE(path);
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(platform::set_console_tone(fd, 440));
        EXPECT_FALSE(platform::set_console_tone(fd, 0));
        ::close(fd);
    }
    if (controlling_terminal_is_a_console())
        GTEST_SKIP() << "the controlling terminal is a virtual console";
    EXPECT_EQ(platform::make_console_tone_switch(), nullptr);
}

TEST(SpeakerChoice, WordsInAnyCaseAndTheirPathAsWritten)
{
    using platform::SoundChoice;
    struct Case {
        std::string value;
        SoundChoice choice;
        std::string path;
    } const cases[] = {
        { "", SoundChoice::Auto, "" },
        { "auto", SoundChoice::Auto, "" },
        { "AUTO", SoundChoice::Auto, "" },
        { "none", SoundChoice::None, "" },
        { "NONE", SoundChoice::None, "" },
        { "off", SoundChoice::None, "" },
        { "Off", SoundChoice::None, "" },
        { "pcspkr", SoundChoice::PcSpeaker, "" },
        { "PCSPKR:/Dev/Input/Event3", SoundChoice::PcSpeaker, "/Dev/Input/Event3" },
        { "pcspkr::", SoundChoice::PcSpeaker, ":" },
        { "Alsa", SoundChoice::SoundCard, "" },
        { "CONSOLE", SoundChoice::Console, "" },
        { "pcspkr:", SoundChoice::Unknown, "" },
        { "pcspkr ", SoundChoice::Unknown, "" },
        { " none", SoundChoice::Unknown, "" },
        { "no", SoundChoice::Unknown, "" },
        { "nones", SoundChoice::Unknown, "" },
        { "0", SoundChoice::Unknown, "" },
        { "alsa:default", SoundChoice::Unknown, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        auto word = platform::read_sound_choice(c.value);
        EXPECT_EQ(word.choice, c.choice);
        EXPECT_EQ(word.path, c.path);
    }
    // Only an unknown value is kept for the run's warning.
    EXPECT_EQ(platform::make_speaker("Loud")->unknown_choice(), "Loud");
    EXPECT_EQ(platform::make_speaker(std::string(100, 'x'))->unknown_choice(), std::string(48, 'x'));
    EXPECT_EQ(platform::make_speaker("off")->unknown_choice(), "");
}

TEST(SpeakerChoice, ADeviceThatIsNotThereGivesSilenceThatCostsNoTime)
{
    TempDir dir;
    dir.write("empty.conf", "");
    // ALSA's settings with no default PCM: a machine without a sound card.
    ScopedVariable no_card("ALSA_CONFIG_PATH", dir.file("empty.conf"));
    std::vector<std::string> choices { "none", "pcspkr:" + dir.file("missing"), "pcspkr:" + dir.path(), "alsa" };
    if (!controlling_terminal_is_a_console())
        choices.push_back("console");
    if (!machine_has_a_pc_speaker()) {
        choices.push_back("pcspkr");
        if (!controlling_terminal_is_a_console()) {
            choices.push_back("auto");
            choices.push_back("no such device");
        }
    }
    for (auto const& choice : choices) {
        SCOPED_TRACE(choice);
        // On the real clock, as the program makes its speakers: the bound is a
        // quarter of what the tones would take if anything timed them.
        auto start = Clock::now();
        auto speaker = platform::make_speaker(choice);
        ASSERT_NE(speaker, nullptr);
        for (int i = 0; i < 4; ++i)
            speaker->tone(440, 5);
        speaker->finish();
        EXPECT_LT(Clock::now() - start, 5 * tick);
    }
}

TEST(SpeakerChoice, PcSpeakerWithAPathUsesThatFile)
{
    TempDir dir;
    dir.write("events", "");
    auto speaker = platform::make_speaker("pcspkr:" + dir.file("events"));
    speaker->tone(300, 1);
    speaker->finish();
    auto records = event_records(dir.read("events"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value, 300);
    EXPECT_EQ(records[1].value, 0);
}

TEST(SpeakerSoundCard, TonesGoIntoOneStreamInOrderEachWithItsLengthAndNothingAfter)
{
    if (!platform::sound_card_built_in())
        GTEST_SKIP() << "built without ALSA";
    TempDir dir;
    auto wav = dir.file("tones.wav");
    ScopedVariable config("ALSA_CONFIG_PATH", tone_measure::wav_config_path());
    ScopedVariable file("TONE_WAV", wav);
    auto speaker = platform::make_sound_card_speaker();
    ASSERT_NE(speaker, nullptr);
    // Neighbours of every kind: up and down in pitch, one of two ticks, a
    // rest (a gap in the file) and the highest tone the program uses.
    speaker->tone(110, 1);
    speaker->tone(500, 1);
    speaker->tone(200, 1);
    speaker->tone(110, 2);
    speaker->tone(300, 1);
    speaker->tone(0, 1);
    speaker->tone(440, 1);
    speaker->finish();

    auto measured = tone_measure::measure_wav(wav);
    tone_measure::expect_tones(measured, { { 110, 1 }, { 500, 1 }, { 200, 1 }, { 110, 2 }, { 300, 1 }, { 440, 1 } });
    ASSERT_EQ(measured.tones.size(), 6u);
    EXPECT_NEAR(measured.tones[5].start_s * platform::ticks_per_second, 7.0, 0.05) << "the rest kept its place";
    EXPECT_NEAR(measured.total_ticks, 8.0, 0.05) << "nothing after the last tone";
}
