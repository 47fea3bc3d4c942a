#include "usersbbs/command.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

namespace kavusers::usersbbs {
namespace {

std::string_view kind_of(std::filesystem::file_type type)
{
    switch (type) {
    case std::filesystem::file_type::directory:
        return "a directory";
    case std::filesystem::file_type::fifo:
        return "a FIFO";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
        return "a device";
    case std::filesystem::file_type::socket:
        return "a socket";
    default:
        return "a file of an unknown kind";
    }
}

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}

FoundName file_on_disk(const std::string& path)
{
    std::error_code error;
    std::filesystem::path given(path);
    auto name = given.filename().string();
    if (name.empty() || std::filesystem::exists(std::filesystem::symlink_status(given, error)))
        return { path, {} };
    auto directory = given.parent_path();
    std::string found;
    int matches = 0;
    std::filesystem::directory_iterator entry(directory.empty() ? "." : directory, error), end;
    for (; !error && entry != end; entry.increment(error)) {
        auto entry_name = entry->path().filename().string();
        if (same_ignoring_case(entry_name, name) && matches++ == 0)
            found = (directory / entry_name).string();
    }
    // An unreadable directory leaves the name for the open to report.
    if (error || matches == 0)
        return { path, {} };
    // Cut as a failure's short text is, which the other refusals show.
    if (matches > 1) {
        auto refusal = "two or more files differ from it only in case (open " + path + ")";
        return { {}, refusal.substr(0, platform::failure_text_bytes) };
    }
    return { found, {} };
}

bool refuse_unless_regular(const std::string& path)
{
    std::error_code error;
    // The name itself: a link is for the open to judge and follow, as
    // kavusers does, never looked through here with rights it may not give.
    auto status = std::filesystem::symlink_status(path, error);
    // A missing file is for the open to report; anything else but a plain
    // file could block the read for ever (a FIFO) or never end (a device).
    if (error || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)
        || std::filesystem::is_symlink(status))
        return false;
    usage_error(path + " is " + std::string(kind_of(status.type())) + ", not a regular file");
    return true;
}

}
