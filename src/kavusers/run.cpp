#include "kavusers/run.hpp"


namespace kavusers {

Run::Run(platform::Platform& platform)
    : m_platform(platform)
    , m_console(platform.terminal)
{
}

Run::~Run() = default;

platform::Result<void> Run::close_all()
{
    platform::Result<void> first;
    auto close_one = [&](auto& file) {
        if (!file)
            return;
        auto closing = std::move(file);
        auto closed = closing->close();
        if (closed.failed() && !first.failed())
            first = std::move(closed);
    };
    close_one(user_file);
    close_one(exchange_output);
    close_one(exchange_input);
    close_one(new_user_file);
    return first;
}

void Run::discard_all()
{
    user_file.reset();
    exchange_output.reset();
    exchange_input.reset();
    new_user_file.reset();
}

}
