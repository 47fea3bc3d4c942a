#include "usersbbs/command.hpp"

#include "kavusers/causes.hpp"
#include "platform/account.hpp"
#include "platform/file_names.hpp"

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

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

// The directory a path names its file in, as the DOS-name lookup reads it.
class PathDirectory final : public platform::NameDirectory {
public:
    explicit PathDirectory(std::filesystem::path directory)
        : m_directory(std::move(directory))
    {
    }
    Exactly look_exactly(std::string_view name) override
    {
        std::error_code error;
        auto status = std::filesystem::symlink_status(m_directory / name, error);
        if (std::filesystem::exists(status))
            return Exactly::There;
        // Only a name not there is looked for in other cases; any other
        // failure (a name too long, a directory not searchable) is the open's
        // to report.
        return error == std::errc::no_such_file_or_directory ? Exactly::Missing : Exactly::Unknown;
    }
    platform::Result<void> start_listing() override
    {
        m_entry = std::filesystem::directory_iterator(m_directory.empty() ? "." : m_directory, m_error);
        return checked();
    }
    platform::Result<std::string_view> next_entry() override
    {
        if (m_started)
            m_entry.increment(m_error);
        m_started = true;
        TRY(checked());
        if (m_entry == std::filesystem::directory_iterator())
            return std::string_view();
        m_name = m_entry->path().filename().string();
        return std::string_view(m_name);
    }

private:
    // What the lookup makes of a directory it cannot read: the name stays
    // as given, for the open to report.
    platform::Result<void> checked() const
    {
        if (m_error)
            return platform::failure_from_errno(m_error.value(), "open", {});
        return {};
    }

    std::filesystem::path m_directory;
    std::filesystem::directory_iterator m_entry;
    std::error_code m_error;
    bool m_started = false;
    std::string m_name;
};

}

FoundName file_on_disk(const std::string& path)
{
    std::filesystem::path given(path);
    auto name = given.filename().string();
    if (name.empty())
        return { path, {} };
    PathDirectory directory(given.parent_path());
    auto found = platform::find_dos_name(directory, name);
    // An unreadable directory leaves the name for the open to report.
    if (found.failed())
        return { path, {} };
    switch (found.value().kind) {
    case platform::DosName::Kind::OtherCase:
        return { (given.parent_path() / found.value().on_disk).string(), {} };
    case platform::DosName::Kind::Unusable: {
        // Cut as a failure's short text is, which the other refusals show.
        auto refusal = std::string(platform::unusable_name_reason) + " (open " + path + ")";
        return { {}, refusal.substr(0, platform::failure_text_bytes) };
    }
    case platform::DosName::Kind::Missing:
        return { path, {}, true };
    default:
        return { path, {} };
    }
}

platform::Result<std::unique_ptr<platform::File>> open_found(platform::Files& files, const FoundName& found)
{
    if (found.missing)
        return platform::failure_from_errno(ENOENT, "open", found.path);
    return files.open(found.path, platform::OpenMode::ReadOnly);
}

namespace {

// "DIR: REFUSAL (nothing was done)"; fail() escapes the directory's name as
// it does every byte from outside, and cuts nothing of a long one.
int refuse_in(const std::filesystem::path& directory, const std::string& refusal)
{
    std::error_code error;
    auto named = std::filesystem::absolute(directory, error).lexically_normal().string();
    if (named.size() > 1 && named.back() == '/')
        named.pop_back();
    using namespace cause_line;
    return fail((error ? std::string(".") : named) + after_subject + refusal + before_note + nothing_done + after_note);
}

}

int work_as_owner_on_the_way(const std::string& directory)
{
    std::filesystem::path given(directory);
    std::filesystem::path on_the_way = given.is_absolute() ? given.root_path() : std::filesystem::path(".");
    // The names still to look up, the next one last.
    std::vector<std::filesystem::path> names;
    auto look_up_next = [&names](const std::filesystem::path& path) {
        auto parts = path.relative_path();
        for (auto part = std::make_reverse_iterator(parts.end()); part != std::make_reverse_iterator(parts.begin());
             ++part) {
            // "." looks nothing up.
            if (!part->empty() && *part != ".")
                names.push_back(*part);
        }
    };
    look_up_next(given);
    int links = 0;
    while (true) {
        std::error_code error;
        auto status = std::filesystem::symlink_status(on_the_way, error);
        if (!std::filesystem::exists(status))
            return 0;
        if (auto refusal = platform::work_as_directory_owner(on_the_way.string()); !refusal.empty())
            return refuse_in(on_the_way, refusal);
        if (std::filesystem::is_symlink(status)) {
            // What a link leads to is looked up a name at a time too, from
            // its own directory, so that no directory of another account's
            // on the way is passed as root. A link that cannot be read was
            // replaced since the look, in a directory that only the run's
            // account may change; the open then tells.
            auto target = std::filesystem::read_symlink(on_the_way, error);
            if (error)
                return 0;
            if (++links > platform::max_links_followed) {
                auto loop = std::make_error_code(std::errc::too_many_symbolic_link_levels);
                return refuse_in(on_the_way, "cannot tell who owns it: " + loop.message());
            }
            on_the_way = target.is_absolute() ? target.root_path() : on_the_way.parent_path();
            if (on_the_way.empty())
                on_the_way = ".";
            look_up_next(target);
            continue;
        }
        if (names.empty())
            return 0;
        // ".." is no name another account could swap.
        if (names.back() != "..") {
            if (auto refusal = platform::refusal_to_go_through(on_the_way.string()); !refusal.empty())
                return refuse_in(on_the_way, refusal);
        }
        on_the_way = on_the_way == "." ? names.back() : on_the_way / names.back();
        names.pop_back();
    }
}

std::string directory_of(const std::string& path)
{
    auto directory = std::filesystem::path(path).parent_path();
    return directory.empty() ? std::string(".") : directory.string();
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
