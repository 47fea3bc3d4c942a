#pragma once

// The BBS directory of the replace tests, and a node that holds a file open.

#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace replace_instant {

inline std::string users()
{
    using test_support::User;
    return test_support::user_file({ User("ANNE").security(20), User("BOB").security(0), User("CARL").security(40) });
}

inline void lay_out(const test_support::TempDir& dir)
{
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users());
    dir.write("USERS.BAC", "OLD BACKUP");
    dir.write("KAVUSERS.DAT", "ANNE,25\r\n");
}

// A file descriptor a node holds, closed at the end.
struct Held {
    int fd = -1;
    explicit Held(const std::string& path)
        : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
    }
    ~Held()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

}
