// The write-gathering buffer of the text writer and the record file, against
// a file that logs each call.
#include "platform/failure.hpp"
#include "platform/files.hpp"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// "write 0+5 hello", "start 0+5": the calls in order; the first `failing`
// writes fail (disk full) and write nothing.
class LoggingFile final : public platform::File {
public:
    platform::Result<std::size_t> read_at(std::uint64_t, std::span<std::uint8_t>) override { return 0; }
    // The call is logged before it can fail, so a failed write shows in the log too and a repeated
    // one would appear twice.
    platform::Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        log.push_back("write " + std::to_string(offset) + "+" + std::to_string(bytes.size()) + " "
            + std::string(bytes.begin(), bytes.end()));
        // The count runs down with each failure, so later writes succeed again.
        if (failing > 0) {
            --failing;
            return platform::failure_from_errno(ENOSPC, "write", "LOG");
        }
        return {};
    }
    // Logged without the bytes, which lets the expected logs show that each start follows its
    // write and covers the same range.
    void start_write_out(std::uint64_t offset, std::uint64_t length) override
    {
        log.push_back("start " + std::to_string(offset) + "+" + std::to_string(length));
    }
    platform::Result<void> sync() override { return {}; }
    platform::Result<void> close() override { return {}; }
    bool writable() const override { return true; }
    std::string_view name() const override { return "LOG"; }
    platform::Result<platform::FileStatus> status() override { return platform::FileStatus {}; }

    std::vector<std::string> log;
    int failing = 0;
};

using Buffer = platform::GatheringBuffer<8>;

// The result is a view of the caller's text, not a copy, so the text has to outlive its use; the
// literals passed here do.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// Adds `text` through tail() and grow(), as the text writer's callers do.
void put(Buffer& buffer, std::string_view text)
{
    // Asking for room may write out what is already held, so this is where a failed write can
    // surface.
    auto tail = buffer.tail(text.size());
    ASSERT_FALSE(tail.failed()) << tail.failure().text().view();
    std::copy(text.begin(), text.end(), tail.value());
    // The copied bytes count as part of the piece only from here on.
    buffer.grow(text.size());
}

}

TEST(GatheringBuffer, EachPieceIsOneWriteAtItsOffsetStartedOutAndNeverWrittenTwice)
{
    // `log` is the full list of calls expected, so an extra write or a missing start fails the
    // row.
    struct Case {
        const char* what;
        int failing;
        std::function<void(Buffer&)> steps;
        std::vector<std::string> log;
    } const cases[] = {
        { "bytes that follow on are one piece", 0,
            [](Buffer& b) {
                // Three bytes and two more end at offset 5, so placing at 5 continues the piece
                // and "f" joins it. The second write_out finds nothing held and logs nothing.
                b.append(bytes_of("abc"));
                put(b, "de");
                (void)b.place_at(5);
                b.append(bytes_of("f"));
                (void)b.write_out();
                (void)b.write_out();
            },
            { "write 0+6 abcdef", "start 0+6" } },
        { "a piece written out goes on where it ended", 0,
            [](Buffer& b) {
                b.append(bytes_of("abc"));
                (void)b.write_out();
                put(b, "de");
                (void)b.write_out();
            },
            { "write 0+3 abc", "start 0+3", "write 3+2 de", "start 3+2" } },
        { "another offset starts a new piece", 0,
            [](Buffer& b) {
                (void)b.place_at(100);
                // These bytes are written by the move to 200, since one piece cannot span the gap
                // from 103. The earlier move to 100 had nothing to write.
                b.append(bytes_of("abc"));
                (void)b.place_at(200);
                b.append(bytes_of("de"));
                (void)b.write_out();
            },
            { "write 100+3 abc", "start 100+3", "write 200+2 de", "start 200+2" } },
        { "a tail larger than the room left writes out first", 0,
            [](Buffer& b) {
                // Six of the buffer's 8 bytes are now taken, leaving 2. The next three do not fit,
                // so the six go out first and "ghi" starts a new piece at offset 6.
                put(b, "abcdef");
                put(b, "ghi");
                (void)b.write_out();
            },
            { "write 0+6 abcdef", "start 0+6", "write 6+3 ghi", "start 6+3" } },
        { "a failed write is not repeated", 1,
            [](Buffer& b) {
                // The failed piece is dropped, yet its three bytes still count towards the offset,
                // so "de" lands at 3 and not at 0. No start follows the failed write, as there is
                // nothing to send on its way.
                b.append(bytes_of("abc"));
                EXPECT_TRUE(b.write_out().failed());
                (void)b.write_out();
                b.append(bytes_of("de"));
                (void)b.write_out();
            },
            { "write 0+3 abc", "write 3+2 de", "start 3+2" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        LoggingFile file;
        file.failing = c.failing;
        auto buffer = std::make_unique<Buffer>(file);
        c.steps(*buffer);
        // The log is compared while the buffer still exists, so it holds only the calls made by
        // the steps themselves.
        EXPECT_EQ(file.log, c.log);
    }
}
