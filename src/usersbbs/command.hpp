#pragma once

#include "platform/failure.hpp"
#include "platform/files.hpp"
#include "platform/result.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kavusers::usersbbs {

// The words after the command name.
using Arguments = std::span<const std::string_view>;

// Exit statuses: a failure the operator can act on, and a command line that
// cannot be carried out as written.
inline constexpr int tool_error_status = 1;
inline constexpr int usage_error_status = 2;

// Shows "usersbbs: <message>" on one line of standard error and gives
// `status`, for a command to return.
int fail(std::string_view message, int status = tool_error_status);
inline int fail(const platform::Failure& failure)
{
    // The program's own refusals (a link never followed) say why in their
    // reason, as the refusal of a name in two cases does.
    if (failure.source() == platform::FailureSource::Program && !failure.subject().empty())
        return fail(std::string(failure.reason().view()) + " (" + std::string(failure.operation()) + " "
            + std::string(failure.subject()) + ")");
    return fail(failure.text().view());
}
inline int usage_error(std::string_view message)
{
    return fail(message, usage_error_status);
}

// The name on disk of the file `path` names, found as kavusers finds its
// files, but in the path's own directory: the name exactly, else the one file
// there whose name differs from it only in the case of the letters A to Z.
// A name that matches nothing is given back as it is, with `missing` set;
// two or more matches (and none exact) are refused, as they are by kavusers:
// the refusal then says why, whole, and the path is empty.
struct FoundName {
    std::string path;
    std::string refusal;
    bool missing = false;
};
FoundName file_on_disk(const std::string& path);

// Opens the file found for reading, through `files` as kavusers opens its
// files; a name found missing fails as that open would, without a second
// read of the directory.
platform::Result<std::unique_ptr<platform::File>> open_found(platform::Files& files, const FoundName& found);

// Refuses (as a usage error, told here) a name that exists but is not a
// regular file: a directory, a FIFO, a device; true when it did. A missing
// name and a symbolic link are left to the open, which opens the files
// through the platform's Files as kavusers does: a link is followed only
// under its rule, and what it leads to must be a regular file too.
bool refuse_unless_regular(const std::string& path);

// As kavusers does in its directory: a run as root works as the owner of the
// first directory not root's in which a name of the path to `directory` is
// looked up (the current one first for a relative path), or of a link on the
// way not root's, the way to what each link leads to included, so that root
// never follows or makes a name that another account could change; where
// every one is root's it stays root, and goes through none that other
// accounts may write (refusal_to_go_through). The path
// is taken as far as it exists; what is made beyond is made by that account.
// A command calls it for the directories of all its files before it opens
// any. A refusal is told here ("DIR: REFUSAL (nothing was done)"), and its
// status returned; 0 to go on.
int work_as_owner_on_the_way(const std::string& directory);
// The directory a file's path names it in: the part before its name, "."
// for a bare name.
std::string directory_of(const std::string& path);

// One command of the tool. A new command lives in a file of its own and adds
// one row to the table in main.cpp.
struct Command {
    std::string_view name;
    std::string_view synopsis;    // "sample DIR [N]"
    std::string_view description; // for --help; may hold line breaks
    int (*run)(Arguments arguments); // the exit status; a failure is told by fail()
};

// sample DIR [N]: makes DIR (created if missing) a sample BBS directory: a
// USERS.BBS of N users (default 12) and a change list CHANGES.DAT naming
// existing users, but no marker KAVUSERS.TMP. The same N gives the same bytes.
// Never overwrites a user file or change list.
int sample_command(Arguments arguments);

// list [FILE]: every record of a user file (default USERS.BBS) as a table,
// texts in their PC glyphs, the records from the end of the list on marked.
int list_command(Arguments arguments);

// changes [FILE] [USERFILE]: how kavusers UPDATE would take a change list
// (default KAVUSERS.DAT) against a user file (default USERS.BBS): each entry
// with its name as compared, its level as stored and the records it matches;
// for a list that would be refused, the entries before the refused one and
// where and why it is refused (exit status 1). Changes nothing.
int changes_command(Arguments arguments);

}
