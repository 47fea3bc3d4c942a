/*
 * Builds one Failure per table row through the platform's helper functions and the class's own
 * constructors, then compares each with the number, subject, text and reason expected for it. The
 * rows cover failures from errno, failures with the program's own reason or none, and texts too
 * long to print whole. On Windows, rows for system error codes are added. Interruptions are
 * checked apart, since they are told from failures by a flag.
 */
#include "platform/failure.hpp"

#if defined(_WIN32)
#include "platform/win32/win32.hpp"
#endif

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace {

using platform::ErrorNumber;
using platform::Failure;

// Failure::about puts the subject and a space in front. With "KAVUSERS.DAT " the sentence has 97
// characters, so text() drops the last two at its limit of 95, while reason() still gives it
// whole.
constexpr std::string_view changed
    = "was changed by another program during the run and was not replaced; run UPDATE again";

// A failure keeps only its number, source, code, operation and subject; its
// texts are made when printed and must read as they always did: the table's
// text with the operation and subject, and the reason in the system's words
// (the program's own, or the text when there are none).
TEST(FailureTest, PrintsItsTextAndReasonFromWhatItKeeps)
{
    // Subject and text are cut separately. Of the 120 x's, subject() keeps 78, but text() has room
    // for only 73 between "File not found (open " (21 characters) and the closing parenthesis, 95
    // in all. That path is a temporary, gone before the loop runs, so the failure has to hold its
    // own copy.
    struct Case {
        const char* what;
        Failure failure;
        ErrorNumber number;
        std::string subject;
        std::string text;
        std::string reason;
    } const cases[] = {
        { "errno", platform::failure_from_errno(ENOSPC, "write", "KAVUSERS.DAT"), ErrorNumber::DiskFull,
            "KAVUSERS.DAT", "Disk full (write KAVUSERS.DAT)", "No space left on device" },
        { "errno on the directory", platform::write_refused("flush", "."), ErrorNumber::PermissionDenied, ".",
            "Permission denied (flush .)", "Permission denied" },
        { "errno, a long path cut with its parenthesis kept",
            platform::file_missing("open", std::string(120, 'x')), ErrorNumber::FileNotFound, std::string(78, 'x'),
            "File not found (open " + std::string(73, 'x') + ")", "No such file or directory" },
        { "the program's reason",
            platform::failure_of(ErrorNumber::PathAccess, "open", "USERS.BBS", "two or more files differ from it only in case"),
            ErrorNumber::PathAccess, "USERS.BBS", "Path/File access error (open USERS.BBS)",
            "two or more files differ from it only in case" },
        { "the program's, no reason", platform::failure_of(ErrorNumber::PathAccess, "open", "FOLDER", {}),
            ErrorNumber::PathAccess, "FOLDER", "Path/File access error (open FOLDER)",
            "Path/File access error (open FOLDER)" },
        { "the program's, all in its reason", Failure(ErrorNumber::DeviceIo, "disk went away"), ErrorNumber::DeviceIo,
            "", "disk went away", "disk went away" },
        { "a sentence about its subject, the text cut", Failure::about("KAVUSERS.DAT", changed),
            ErrorNumber::IllegalFunctionCall, "",
            "KAVUSERS.DAT was changed by another program during the run and was not replaced; run UPDATE aga",
            "KAVUSERS.DAT " + std::string(changed) },
#if defined(_WIN32)
        { "Windows", platform::windows_failure(ERROR_ACCESS_DENIED, "write", "USERS.BBS"),
            ErrorNumber::PermissionDenied, "USERS.BBS", "Permission denied (write USERS.BBS)",
            platform::windows_error_text(ERROR_ACCESS_DENIED) },
        { "Windows with no words for its code", platform::windows_failure(0xE0001234, "read", "USERS.BBS"),
            ErrorNumber::DeviceIo, "USERS.BBS", "Device I/O error (read USERS.BBS)",
            "Device I/O error (read USERS.BBS)" },
#endif
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.failure.number(), c.number);
        EXPECT_EQ(c.failure.subject(), c.subject);
        // text() and reason() return objects by way of which the view is read, so each view is
        // compared within the same expression.
        EXPECT_EQ(c.failure.text().view(), c.text);
        EXPECT_EQ(c.failure.reason().view(), c.reason);
        EXPECT_FALSE(c.failure.is_interruption());
    }
    EXPECT_TRUE(Failure::interruption().is_interruption());
}

}
