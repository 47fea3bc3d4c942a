// The POSIX system calls under the file layer, failed or interrupted in
// the process through the system layer's test hook, counted by call.
#include "platform/files.hpp"
#include "platform/posix/system.hpp"
#include "support/results.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

using namespace test_support;

namespace {

// Fails the `nth` call (from 1) named `call` with `error`, and every later
// one too when `error` is EINTR and `times` more are asked for.
struct Injection {
    std::string call;
    int nth = 1;
    int error = 0;
    int times = 1;
    int seen = 0;
    int injected = 0;
};
Injection injection;

int inject(std::string_view call)
{
    if (call != injection.call || ++injection.seen < injection.nth || injection.injected >= injection.times)
        return 0;
    ++injection.injected;
    return injection.error;
}

// The hook set while it lives.
class Injecting {
public:
    explicit Injecting(Injection planned)
    {
        injection = std::move(planned);
        platform::posix::set_fault_hook(inject);
    }
    ~Injecting() { platform::posix::set_fault_hook(nullptr); }
};

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

}

TEST(SystemCalls, AnInterruptedCallIsMadeAgainUntilItIsDone)
{
    TempDir dir;
    dir.write("USERS.BBS", "records");
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    for (auto call : { "pread", "openat", "lstat", "fstat", "flock" }) {
        SCOPED_TRACE(call);
        Injecting interrupted({ call, 1, EINTR, 5 });
        auto file = value_of(files->open("USERS.BBS", platform::OpenMode::ReadOnly));
        std::string bytes(16, '\0');
        auto got = value_of(file->read_at(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())));
        EXPECT_EQ(bytes.substr(0, got), "records");
        auto locked = value_of(files->open_locked("USERS.BBS"));
        EXPECT_EQ(locked.state, platform::LockState::Held);
        EXPECT_EQ(injection.injected, 5) << "every interruption was met";
    }
}

// A failed call reaches the operator as the operation the run was doing and
// the file it was doing it to, with the call's errno.
TEST(SystemCalls, AFailedCallIsTheFileOperationsFailure)
{
    struct Case {
        const char* call;
        int error;
        const char* operation;
        platform::ErrorNumber number;
    } const cases[] = {
        { "pread", EIO, "read", platform::ErrorNumber::DeviceIo },
        { "pwrite", ENOSPC, "write", platform::ErrorNumber::DiskFull },
        { "fsync", EIO, "flush", platform::ErrorNumber::DeviceIo },
        { "close", EDQUOT, "close", platform::ErrorNumber::DiskFull },
        { "unlink", EACCES, "delete", platform::ErrorNumber::PermissionDenied },
        { "open", EMFILE, "open", platform::ErrorNumber::TooManyFiles },
        // An interrupted close released the descriptor: done.
        { "close", EINTR, nullptr, platform::ErrorNumber::Internal },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.error));
        TempDir dir;
        ChangeDirectory cd(dir.path());
        auto files = platform::make_files();
        Injecting failing({ c.call, 1, c.error });
        auto run = [&]() -> platform::Result<void> {
            auto file = TRY(files->open("USERS.TMP", platform::OpenMode::CreateExclusive));
            TRY(file->write_at(0, bytes_of("records")));
            std::uint8_t back[8];
            TRY(file->read_at(0, back));
            TRY(file->sync());
            TRY(file->close());
            TRY(files->remove("USERS.TMP"));
            return {};
        };
        auto done = run();
        if (!c.operation) {
            EXPECT_FALSE(done.failed()) << done.failure().text().view();
            continue;
        }
        ASSERT_TRUE(done.failed());
        EXPECT_EQ(done.failure().number(), c.number);
        EXPECT_EQ(done.failure().code(), static_cast<std::uint32_t>(c.error));
        EXPECT_EQ(done.failure().operation(), c.operation);
        EXPECT_EQ(done.failure().subject(), "USERS.TMP");
    }
}

// A clone that fails leaves the new file to the copy: one the file system
// refuses leaves it as it was, and any other failure empties it first of
// what a clone cut short may have put there.
TEST(SystemCalls, AFailedCloneLeavesTheNewFileToTheCopy)
{
    struct Case {
        int error;
        std::uint64_t size_after;
    } const cases[] = {
        { EOPNOTSUPP, 7 },
        { EXDEV, 7 },
        { EIO, 0 },
        { ENOSPC, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        dir.write("USERS.BBS", "records");
        ChangeDirectory cd(dir.path());
        auto files = platform::make_files();
        auto from = value_of(files->open("USERS.BBS", platform::OpenMode::ReadOnly));
        auto to = value_of(files->open("USERS.BA~", platform::OpenMode::CreateExclusive));
        ASSERT_FALSE(to->write_at(0, bytes_of("partial")).failed());
        {
            Injecting failing({ "ioctl", 1, c.error });
            EXPECT_FALSE(value_of(to->clone_from(*from)));
            EXPECT_EQ(injection.injected, 1);
        }
        EXPECT_EQ(value_of(to->status()).size_bytes, c.size_after);
    }
}
