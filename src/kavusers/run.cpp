#include "kavusers/run.hpp"

#include <algorithm>
#include <exception>

namespace kavusers {

Run::Run(platform::Platform& platform)
    : m_platform(platform)
    , m_console(platform.terminal)
{
}

Run::~Run() = default;

void Run::close_all()
{
    std::exception_ptr first;
    auto close_one = [&](auto& file) {
        if (!file)
            return;
        auto closing = std::move(file);
        try {
            closing->close();
        } catch (const platform::Failure&) {
            if (!first)
                first = std::current_exception();
        }
    };
    close_one(user_file);
    close_one(exchange_output);
    close_one(exchange_input);
    close_one(new_user_file);
    close_one(backup_copy);
    if (first)
        std::rethrow_exception(first);
}

platform::Failure own_report(std::string subject, std::string reason)
{
    return platform::Failure(platform::ErrorNumber::IllegalFunctionCall, reason, std::move(subject), reason);
}

std::string quoted(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (auto c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 32 && byte < 127) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out + "\"";
}

void Run::discard_all()
{
    user_file.reset();
    exchange_output.reset();
    exchange_input.reset();
    new_user_file.reset();
    backup_copy.reset();
}

std::unique_ptr<platform::File> Run::create_temporary(std::string_view name, const platform::FileStatus& like)
{
    auto bits = like.is_regular ? like.permission_bits : 0600;
    auto file = files().open(name, platform::OpenMode::CreateExclusive, bits);
    m_own_files.emplace_back(name);
    if (like.is_regular)
        file->set_owner(like.owner_id, like.group_id);
    return file;
}

void Run::settled(std::string_view name)
{
    std::erase(m_own_files, name);
}

}
