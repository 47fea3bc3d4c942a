// The Windows file layer on a real folder: the same promises as on Linux,
// with Windows' own ways of refusing (share modes, the read-only attribute).
#include "platform/files.hpp"
#include "platform/win32/win32.hpp"
#include "support/results.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

using namespace test_support;
using platform::ErrorNumber;
using platform::OpenMode;

namespace {

// The number of the Failure a result holds; Internal when none.
template <typename T>
ErrorNumber failure_number(platform::Result<T> result)
{
    // An unexpected success comes back as Internal, so it shows as a mismatch against the number
    // the caller expects. An expectation of Internal itself could not tell success from failure,
    // and no test here uses one.
    return result.failed() ? result.failure().number() : ErrorNumber::Internal;
}

// The span borrows the characters and copies nothing, so the text must outlive the call that uses
// it. A plain literal stops at its first zero byte on the way to string_view.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

void set_read_only(const std::string& path, bool read_only)
{
    auto wide = platform::wide_from_utf8(path);
    // FILE_ATTRIBUTE_NORMAL clears the read-only attribute, since the call replaces the whole set.
    // ASSERT_TRUE leaves just this helper when it fails, so the calling test goes on.
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
}

}

TEST(WindowsFiles, ReadsAndWritesAtOffsetsAndAReadPastTheEndIsShort)
{
    TempDir dir;
    // The file layer is given bare names, which resolve against the current directory, while dir
    // works on the same folder by path. Being declared after dir, cd is destroyed before it;
    // Windows does not delete a folder that is a process's current directory.
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    auto file = value_of(files->open("USERS.BBS", OpenMode::CreateExclusive, 0600));
    value_of(file->write_at(0, bytes_of("abcdef")));
    value_of(file->write_at(10, bytes_of("XY"))); // past the end: the gap reads as zeros
    value_of(file->sync());

    std::vector<std::uint8_t> buffer(8);
    // The file is 12 bytes long: six letters at 0 to 5, a gap at 6 to 9, XY at 10 and 11. Eight
    // bytes asked for at offset 8 thus give four: two zeros of the gap, then XY.
    EXPECT_EQ(value_of(file->read_at(8, buffer)), 4u);
    // The length is spelled out because the literal starts with zero bytes; without it the string
    // would end before its first character.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), std::string("\0\0XY", 4));
    // Offset 12 is exactly the end. Reading there, or far beyond it, succeeds with a count of 0,
    // so callers recognise the end by the count and not by a failure.
    EXPECT_EQ(value_of(file->read_at(12, buffer)), 0u);
    EXPECT_EQ(value_of(file->read_at(1'000'000, buffer)), 0u);
    value_of(file->close());
    EXPECT_EQ(dir.read("USERS.BBS"), std::string("abcdef\0\0\0\0XY", 12));
}

TEST(WindowsFiles, EachOpenModeCreatesOrRefusesAsPromised)
{
    TempDir dir;
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    dir.write("OLD.DAT", "old bytes");
    std::filesystem::create_directory(dir.file("FOLDER"));

    EXPECT_EQ(failure_number(files->open("MISSING.DAT", OpenMode::ReadOnly)), ErrorNumber::FileNotFound);
    // Opening for the lock does not create the file either; whoever wants the lock must see to it
    // that the file exists first.
    EXPECT_EQ(failure_number(files->open_locked("MISSING.DAT")), ErrorNumber::FileNotFound);
    EXPECT_FALSE(dir.exists("MISSING.DAT")) << "nothing is created by the opens of existing files";
    // A missing folder on the way is reported with the same number as a missing file, even for a
    // mode that would create the file.
    EXPECT_EQ(failure_number(files->open("NO\\SUCH\\FOLDER.DAT", OpenMode::CreateOrTruncate)), ErrorNumber::FileNotFound);
    EXPECT_EQ(failure_number(files->open("OLD.DAT", OpenMode::CreateExclusive)), ErrorNumber::FileExists);
    // Windows answers access denied when a folder is opened like a file, and the error table below
    // turns that code into PermissionDenied. PathAccess therefore needs the folder to be told
    // apart from a file that is merely refused. With CreateExclusive the name is simply taken,
    // hence FileExists.
    EXPECT_EQ(failure_number(files->open("FOLDER", OpenMode::ReadOnly)), ErrorNumber::PathAccess);
    EXPECT_EQ(failure_number(files->open("FOLDER", OpenMode::CreateExclusive)), ErrorNumber::FileExists);
    EXPECT_EQ(dir.read("OLD.DAT"), "old bytes");

    auto reading = value_of(files->open("OLD.DAT", OpenMode::ReadOnly));
    EXPECT_FALSE(reading->writable());
    EXPECT_EQ(failure_number(reading->write_at(0, bytes_of("x"))), ErrorNumber::PermissionDenied);
    value_of(reading->close());

    // Nothing is written between open and close, so the empty file found next is the work of the
    // open alone. The outer value_of checks that the close succeeded too.
    value_of(value_of(files->open("OLD.DAT", OpenMode::CreateOrTruncate))->close());
    EXPECT_EQ(dir.read("OLD.DAT"), "") << "emptied";
    EXPECT_TRUE(value_of(files->status("OLD.DAT")).may_write);
}

TEST(WindowsFiles, TheReadOnlyAttributeMakesAFileThatMayOnlyBeRead)
{
    TempDir dir;
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    dir.write("USERS.BBS", "records");
    // The attribute is set after the content is written, as Windows refuses to open a read-only
    // file for writing.
    set_read_only(dir.file("USERS.BBS"), true);

    EXPECT_FALSE(value_of(files->status("USERS.BBS")).may_write);
    auto file = value_of(files->open("USERS.BBS", OpenMode::ReadOnly));
    EXPECT_FALSE(value_of(file->status()).may_write);
    std::vector<std::uint8_t> buffer(7);
    EXPECT_EQ(value_of(file->read_at(0, buffer)), 7u);
    value_of(file->close());
    EXPECT_EQ(failure_number(files->open("USERS.BBS", OpenMode::CreateOrTruncate)), ErrorNumber::PermissionDenied);
    // The bits follow the attribute: 0444 here, against the 0666 that an ordinary file shows in
    // the status test below.
    EXPECT_EQ(value_of(files->status("USERS.BBS")).permission_bits, 0444u);
    // Windows refuses to delete a file with this attribute, so it is taken off again before the
    // folder goes. The content read next shows that the refused CreateOrTruncate emptied nothing.
    set_read_only(dir.file("USERS.BBS"), false);
    EXPECT_EQ(dir.read("USERS.BBS"), "records");
}

TEST(WindowsFiles, RenameReplacesTheTargetAndOthersMayKeepTheirFilesOpen)
{
    TempDir dir;
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    dir.write("USERS.TMP", "new");
    dir.write("USERS.BBS", "old");

    // Two of our own opens at once, as the BBS and the program may hold them.
    auto first = value_of(files->open("USERS.BBS", OpenMode::ReadOnly));
    auto second = value_of(files->open("USERS.BBS", OpenMode::ReadOnly));
    // One of the two opens is closed first, so the refusal that follows shows that a single
    // remaining reader is enough to block the rename.
    value_of(second->close());
    // The target is open: Windows refuses to replace it.
    EXPECT_EQ(failure_number(files->rename("USERS.TMP", "USERS.BBS")), ErrorNumber::PermissionDenied);
    value_of(first->close());

    value_of(files->rename("USERS.TMP", "USERS.BBS"));
    value_of(files->sync_directory());
    EXPECT_EQ(dir.read("USERS.BBS"), "new");
    EXPECT_FALSE(value_of(files->status("USERS.TMP")).exists);
    // The first rename used up the source, so the same call now fails on the missing USERS.TMP
    // although its target exists.
    EXPECT_EQ(failure_number(files->rename("USERS.TMP", "USERS.BBS")), ErrorNumber::FileNotFound);

    value_of(files->remove("USERS.BBS"));
    EXPECT_FALSE(dir.exists("USERS.BBS"));
    EXPECT_EQ(failure_number(files->remove("USERS.BBS")), ErrorNumber::FileNotFound);
}

TEST(WindowsFiles, AFileAnotherProgramDoesNotShareIsAPermissionFailureOrOneThatMayOnlyBeRead)
{
    TempDir dir;
    ChangeDirectory cd(dir.path());
    dir.write("USERS.BBS", "held");
    auto path = platform::wide_from_utf8(dir.file("USERS.BBS"));
    auto files = platform::make_files();

    // A share mode of 0 refuses every further open for reading, writing or deleting. Share modes
    // count per handle and not per process, so a raw handle in this process stands in for another
    // program.
    HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(failure_number(files->open("USERS.BBS", OpenMode::ReadOnly)), ErrorNumber::PermissionDenied);
    ::CloseHandle(held);

    // Shared for reading only: it may be read, not written (nor replaced,
    // which Windows refuses while it is open).
    held = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // No attribute is set here, so may_write also has to reflect the share modes of handles others
    // hold. It is an answer for the moment: once the holder closes, the same question gives true
    // at the end of the test.
    EXPECT_FALSE(value_of(files->status("USERS.BBS")).may_write);
    auto file = value_of(files->open("USERS.BBS", OpenMode::ReadOnly));
    std::vector<std::uint8_t> buffer(4);
    EXPECT_EQ(value_of(file->read_at(0, buffer)), 4u);
    value_of(file->close());
    ::CloseHandle(held);
    EXPECT_TRUE(value_of(files->status("USERS.BBS")).may_write);
}

TEST(WindowsFiles, StatusTellsFilesFromFoldersAndNeverFails)
{
    TempDir dir;
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    dir.write("USERS.BBS", "x");
    std::filesystem::create_directory(dir.file("FOLDER"));
    EXPECT_TRUE(value_of(files->status("USERS.BBS")).is_regular);
    EXPECT_EQ(value_of(files->status("USERS.BBS")).permission_bits, 0666u);
    EXPECT_TRUE(value_of(files->status("FOLDER")).exists);
    EXPECT_FALSE(value_of(files->status("FOLDER")).is_regular);
    // A missing name, or a missing folder on the way to it, is a successful result with exists
    // false. Callers have to look at exists, as failed() does not tell them.
    EXPECT_FALSE(value_of(files->status("MISSING")).exists);
    EXPECT_FALSE(value_of(files->status("NO\\SUCH\\FOLDER")).exists);
}

TEST(WindowsErrors, MapToTheFailureTableWithTheSystemsText)
{
    // Several Windows codes share one number: access denied, a sharing violation, a lock violation
    // and write protection all become PermissionDenied. Callers that see just the number cannot
    // tell them apart.
    struct Case {
        DWORD code;
        ErrorNumber number;
    } const cases[] = {
        { ERROR_FILE_NOT_FOUND, ErrorNumber::FileNotFound },
        { ERROR_PATH_NOT_FOUND, ErrorNumber::FileNotFound },
        { ERROR_ACCESS_DENIED, ErrorNumber::PermissionDenied },
        { ERROR_SHARING_VIOLATION, ErrorNumber::PermissionDenied },
        { ERROR_LOCK_VIOLATION, ErrorNumber::PermissionDenied },
        { ERROR_WRITE_PROTECT, ErrorNumber::PermissionDenied },
        { ERROR_DISK_FULL, ErrorNumber::DiskFull },
        { ERROR_HANDLE_DISK_FULL, ErrorNumber::DiskFull },
        { ERROR_FILE_EXISTS, ErrorNumber::FileExists },
        { ERROR_ALREADY_EXISTS, ErrorNumber::FileExists },
        { ERROR_TOO_MANY_OPEN_FILES, ErrorNumber::TooManyFiles },
        { ERROR_INVALID_NAME, ErrorNumber::PathAccess },
        { ERROR_FILENAME_EXCED_RANGE, ErrorNumber::PathAccess },
        { ERROR_INVALID_HANDLE, ErrorNumber::BadFileMode },
        { ERROR_CRC, ErrorNumber::DeviceIo },
        { ERROR_GEN_FAILURE, ErrorNumber::DeviceIo },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("error " + std::to_string(c.code));
        EXPECT_EQ(platform::error_number_from_windows_error(c.code), c.number);
        auto failure = platform::windows_failure(c.code, "write", "KAVUSERS.DAT");
        EXPECT_EQ(failure.number(), c.number);
        // The message is built from the program's own text for the number, followed by the
        // operation and file name in brackets; the system's wording for the code does not appear
        // in it.
        EXPECT_EQ(failure.text().view(), std::string(platform::error_text(c.number)) + " (write KAVUSERS.DAT)");
    }
    // Windows' own message texts usually end in a full stop and a line break. Neither may be left
    // at the end, so that the text can stand inside a longer message.
    auto text = platform::windows_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '.');
}

TEST(WindowsFiles, TheLockIsExclusiveWhileTheFileIsOpen)
{
    TempDir dir;
    ChangeDirectory cd(dir.path());
    dir.write("KAVUSERS.TMP", "");
    auto files = platform::make_files();
    auto first = value_of(files->open_locked("KAVUSERS.TMP"));
    EXPECT_EQ(first.state, platform::LockState::Held);
    // The other spelling names the same file on Windows, so the lock must hold for the file and
    // not for the name as typed. Losing it is no failure: the result succeeds, with a state of
    // HeldElsewhere and an open file that needs closing as well.
    auto second = value_of(files->open_locked("kavusers.tmp"));
    EXPECT_EQ(second.state, platform::LockState::HeldElsewhere);
    ASSERT_TRUE(second.file);
    value_of(second.file->close());
    value_of(first.file->close());
    // No separate release was called: closing the first file is what gave the lock up.
    auto again = value_of(files->open_locked("KAVUSERS.TMP"));
    EXPECT_EQ(again.state, platform::LockState::Held);
}

TEST(WindowsFiles, NamesFindFilesInAnyCaseAndNewFilesTakeTheUserFilesCase)
{
    // An all-lower-case user file makes new names lower case, so USERS.TMP becomes users.tmp.
    // Mixed or upper case leaves them as asked for. The lists are in byte order, with capitals
    // before small letters, which is why USERS.TMP comes before Users.Bbs.
    struct Case {
        const char* user_file;
        std::vector<std::string> after; // the folder after a new file was renamed over it
    } const cases[] = {
        { "users.bbs", { "USERS.BAC", "users.bbs", "users.tmp" } },
        { "Users.Bbs", { "USERS.BAC", "USERS.TMP", "Users.Bbs" } },
        { "USERS.BBS", { "USERS.BAC", "USERS.BBS", "USERS.TMP" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.user_file);
        TempDir dir;
        ChangeDirectory cd(dir.path());
        dir.write(c.user_file, "old");
        dir.write("USERS.BAC", "backup");
        auto files = platform::make_files();
        // This comes before the first file is created, since it settles the case of the names made
        // afterwards. It is asked for USERS.BBS and has to find the spelling the folder really
        // holds.
        value_of(files->name_new_files_like("USERS.BBS"));
        EXPECT_TRUE(value_of(files->status("USERS.BBS")).exists);
        auto made = value_of(files->open("USERS.TMP", OpenMode::CreateExclusive, 0600));
        value_of(made->write_at(0, bytes_of("new")));
        value_of(made->close());
        value_of(value_of(files->open("USERS.BAK", OpenMode::CreateExclusive, 0600))->close());
        value_of(files->rename("USERS.BAK", "USERS.BAC")); // an existing file keeps its name
        value_of(value_of(files->open("TEMP.NEW", OpenMode::CreateExclusive, 0600))->close());
        // The target keeps the spelling it had, users.bbs in the first case, and takes neither
        // that of TEMP.NEW nor the one passed here.
        value_of(files->rename("TEMP.NEW", "USERS.BBS"));
        EXPECT_EQ(dir.names(), c.after);
        EXPECT_EQ(value_of(files->status("users.tmp")).exists, true);
    }
}

// A run compares what its open file told at the start with what the name
// tells before a rename: both must give the same for a file nobody touched.
TEST(WindowsFiles, TheOpenFileAndItsNameTellTheSameFileUntilItIsWrittenOrReplaced)
{
    TempDir dir;
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    dir.write("USERS.BBS", "records");
    auto file = value_of(files->open("USERS.BBS", OpenMode::ReadOnly));
    auto before = value_of(file->status());
    EXPECT_TRUE(before.may_write);
    EXPECT_TRUE(platform::same_file(before, value_of(files->status("USERS.BBS"))));
    // USERS.BAC does not exist, and the status of a missing file must not pass for the same file.
    EXPECT_FALSE(platform::same_file(before, value_of(files->status("USERS.BAC"))));

    // Windows renames over no file that is open: the run closes it first.
    value_of(file->close());
    // The replacement holds the same seven bytes as the old file, so neither size nor content
    // could reveal the exchange.
    dir.write("OTHER", "records");
    value_of(files->rename("OTHER", "USERS.BBS"));
    EXPECT_FALSE(platform::same_file(before, value_of(files->status("USERS.BBS"))));
    // False tells callers that they must close their own handle on the target before renaming over
    // it.
    EXPECT_FALSE(files->replaces_open_files());

    auto copy = value_of(files->open("USERS.BA~", OpenMode::CreateExclusive));
    value_of(copy->write_at(0, bytes_of("copy")));
    auto made = value_of(copy->status());
    value_of(copy->close());
    // Just the identity is compared, as made was taken before the close and Windows may settle the
    // write time of a file as late as that.
    EXPECT_TRUE(platform::same_identity(made, value_of(files->status("USERS.BA~"))));
    EXPECT_EQ(value_of(files->status("USERS.BA~")).size_bytes, 4u);
}

// The user file opened for an update: no other program may open it for
// writing meanwhile, and one that held it for writing already is told.
TEST(WindowsFiles, AFileOpenedToBeReplacedKeepsWritersOutAndTellsOfOneThatWasIn)
{
    TempDir dir;
    ChangeDirectory cd(dir.path());
    dir.write("USERS.BBS", "records");
    auto path = platform::wide_from_utf8(dir.file("USERS.BBS"));
    auto files = platform::make_files();
    // This handle shares everything itself, so when it is refused the cause is the share mode of
    // the file layer's handle.
    auto open_for_writing = [&] {
        return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    {
        auto file = value_of(files->open("USERS.BBS", OpenMode::ReadToReplace));
        EXPECT_EQ(file->others_hold_open(), platform::OthersOpen::No);
        // Not writable although it is opened for an update: the new content arrives by a rename
        // over the file, not through this handle.
        EXPECT_FALSE(file->writable());
        HANDLE node = open_for_writing();
        EXPECT_EQ(node, INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (node != INVALID_HANDLE_VALUE)
            ::CloseHandle(node);
        // Readers stay welcome.
        auto reader = value_of(files->open("USERS.BBS", OpenMode::ReadOnly));
        value_of(reader->close());
        value_of(file->close());
    }
    // Now the order is reversed, with the writer in first. It gets in because the block above
    // closed its file.
    HANDLE node = open_for_writing();
    ASSERT_NE(node, INVALID_HANDLE_VALUE);
    auto file = value_of(files->open("USERS.BBS", OpenMode::ReadToReplace));
    // The open succeeds despite the writer and the file can still be read. A caller that must not
    // go on has to ask others_hold_open, since no failure warns it.
    EXPECT_EQ(file->others_hold_open(), platform::OthersOpen::Yes);
    std::vector<std::uint8_t> buffer(7);
    EXPECT_EQ(value_of(file->read_at(0, buffer)), 7u);
    value_of(file->close());
    ::CloseHandle(node);
    // A plain ReadOnly open makes no statement about others, even with the writer gone; Unknown
    // must not be read as No.
    EXPECT_EQ(value_of(files->open("USERS.BBS", OpenMode::ReadOnly))->others_hold_open(), platform::OthersOpen::Unknown);
}
