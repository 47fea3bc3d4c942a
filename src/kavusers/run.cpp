#include "kavusers/run.hpp"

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
    if (first)
        std::rethrow_exception(first);
}

void Run::discard_all()
{
    user_file.reset();
    exchange_output.reset();
    exchange_input.reset();
    new_user_file.reset();
}

}
