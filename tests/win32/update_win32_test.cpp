// The Windows program itself, started by this one: an update while another
// program holds USERS.BBS open for writing, as a BBS node does for a caller.
#include "platform/win32/win32.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace test_support;

namespace {

struct Ran {
    DWORD status = 0;
    std::string err;
};

// kavusers.exe from beside this program, run in `dir` with `word`, its
// standard error kept.
Ran run_windows_program(const TempDir& dir, const std::wstring& word)
{
    std::wstring self(MAX_PATH, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    auto program = self.substr(0, self.find_last_of(L"\\/") + 1) + L"kavusers.exe";
    TempDir outputs;
    SECURITY_ATTRIBUTES inherited { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    auto err_path = platform::wide_from_utf8(outputs.file("err.txt"));
    HANDLE err = ::CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW start {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = null;
    start.hStdOutput = null;
    start.hStdError = err;
    PROCESS_INFORMATION process {};
    auto command = L"\"" + program + L"\" " + word;
    auto directory = platform::wide_from_utf8(dir.path());
    Ran ran;
    if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(), &start,
            &process)) {
        ::WaitForSingleObject(process.hProcess, 60000);
        ::GetExitCodeProcess(process.hProcess, &ran.status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    } else {
        ran.status = 0xFFFFFFFF;
    }
    ::CloseHandle(err);
    ::CloseHandle(null);
    ran.err = outputs.read("err.txt");
    return ran;
}

}

TEST(WindowsUpdate, IsRefusedWhileAnotherProgramHoldsTheUserFileForWritingOrSoThatItCannotGo)
{
    // A node that writes, and a reader that does not let the file be
    // deleted, which would make the rename over it fail at the end.
    struct Holder {
        const char* what;
        DWORD access;
        DWORD share;
    } const holders[] = {
        { "a writer", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE },
        { "a reader", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE },
    };
    for (auto const& holder : holders) {
        SCOPED_TRACE(holder.what);
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        auto users = user_file({ User("ANNE").security(20), User("BOB").security(0) });
        dir.write("USERS.BBS", users);
        dir.write("KAVUSERS.DAT", "ANNE,25\r\n");
        auto before = dir.files();
        auto path = platform::wide_from_utf8(dir.file("USERS.BBS"));
        HANDLE node = ::CreateFileW(
            path.c_str(), holder.access, holder.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(node, INVALID_HANDLE_VALUE);
        auto refused = run_windows_program(dir, L"UPDATE");
        ::CloseHandle(node);
        EXPECT_EQ(refused.status, 1u);
        EXPECT_EQ(refused.err,
            "kavusers: USERS.BBS is open in another program (a BBS node?); run UPDATE when the board is quiet "
            "(nothing was done)\n");
        EXPECT_TRUE(dir.files() == before);

        // With the node gone the same update goes through.
        auto done = run_windows_program(dir, L"UPDATE");
        EXPECT_EQ(done.status, 0u) << done.err;
        EXPECT_EQ(dir.read("USERS.BBS"), user_file({ User("ANNE").security(25) }));
    }
}
