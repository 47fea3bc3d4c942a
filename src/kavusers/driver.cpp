#include "kavusers/driver.hpp"

#include "kavusers/export.hpp"
#include "kavusers/names.hpp"
#include "kavusers/rebuild.hpp"
#include "kavusers/update.hpp"

#include <array>

namespace kavusers {
namespace {

enum class Response {
    ShowNumbers,        // the error number and the line number
    Refusal,            // continue at the refusal
    NotFound,           // the user file message
    ListUnreadable,     // the change list could not be read; nothing changed
    UpdateAborted,      // the change pass failed; no rebuild
    ContinueAtReopen,   // go on with the rebuild, showing nothing
    RebuildAborted,     // the rebuild failed
};

struct LineEntry {
    ProgramLine line;
    int number;
    Response response;
};

constexpr std::array line_table {
    LineEntry { ProgramLine::StartUp, 0, Response::ShowNumbers },
    LineEntry { ProgramLine::MarkerCheck, 10, Response::Refusal },
    LineEntry { ProgramLine::UserFile, 20, Response::NotFound },
    LineEntry { ProgramLine::Export, 20, Response::NotFound },
    LineEntry { ProgramLine::ChangeListOpen, 30, Response::Refusal },
    LineEntry { ProgramLine::ChangeListRead, 40, Response::ListUnreadable },
    LineEntry { ProgramLine::ChangePass, 40, Response::UpdateAborted },
    LineEntry { ProgramLine::DeleteNewUserFile, 50, Response::ContinueAtReopen },
    LineEntry { ProgramLine::ReopenUserFile, 60, Response::RebuildAborted },
    LineEntry { ProgramLine::Rebuild, 70, Response::RebuildAborted },
};

const LineEntry& entry_for(ProgramLine line)
{
    for (auto const& entry : line_table) {
        if (entry.line == line)
            return entry;
    }
    return line_table[0];
}

void show_message(Console& console, std::string_view message)
{
    console.empty_line();
    console.write_item(message);
    console.end_line();
}

}

int line_number(ProgramLine line)
{
    return entry_for(line).number;
}

std::string command_word(std::string_view command_tail)
{
    auto end = command_tail.find_first_of(std::string_view("\r\0", 2));
    if (end != std::string_view::npos)
        command_tail = command_tail.substr(0, end);
    auto start = command_tail.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    std::string word(command_tail.substr(start));
    for (auto& c : word) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return word;
}

Run::Run(platform::Platform& platform, Upkeep upkeep)
    : m_platform(platform)
    , m_console(platform.terminal, upkeep)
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

ExitStatus Run::execute(std::string_view command_tail)
{
    auto phase = Phase::Start;
    while (phase != Phase::Finished) {
        try {
            switch (phase) {
            case Phase::Start:
                phase = start(command_tail);
                break;
            case Phase::Refusal:
                phase = refusal();
                break;
            case Phase::ReopenUserFile:
                rebuild_user_file(*this);
                phase = Phase::NormalEnd;
                break;
            case Phase::NormalEnd:
                phase = normal_end();
                break;
            case Phase::Finished:
                break;
            }
        } catch (const platform::Failure& failure) {
            if (m_handling) {
                fail_uncaught(failure);
                return m_status;
            }
            phase = answer(failure);
        }
    }
    return m_status;
}

Run::Phase Run::start(std::string_view command_tail)
{
    at(ProgramLine::StartUp);
    show_title_block(m_console);

    at(ProgramLine::MarkerCheck);
    // Only that the marker opens matters; it is never read or changed.
    files().open(marker_file_name, platform::OpenMode::ReadOnly)->close();

    at(ProgramLine::UserFile);
    user_file = open_user_file(files(), user_file_name);
    auto word = command_word(command_tail);
    if (word == "READ") {
        at(ProgramLine::Export);
        export_users(*this);
        return Phase::NormalEnd;
    }
    if (word == "UPDATE") {
        if (update_users(*this) == UpdateOutcome::Rebuild) {
            at(ProgramLine::DeleteNewUserFile);
            delete_new_user_file(*this);
            return Phase::ReopenUserFile;
        }
        return Phase::NormalEnd;
    }
    return Phase::Refusal;
}

Run::Phase Run::refusal()
{
    show_message(m_console, refusal_message);
    m_status = ExitStatus::Refused;
    return Phase::NormalEnd;
}

Run::Phase Run::normal_end()
{
    for (auto const& notice : m_closing_notices)
        show_message(m_console, notice);
    m_closing_notices.clear();
    close_all();
    return Phase::Finished;
}

Run::Phase Run::answer(const platform::Failure& failure)
{
    auto const& entry = entry_for(m_line);
    switch (entry.response) {
    case Response::Refusal:
        return Phase::Refusal;
    case Response::ContinueAtReopen:
        return Phase::ReopenUserFile;
    case Response::ShowNumbers:
        m_handling = true;
        show_error_numbers(m_console, static_cast<int>(failure.number()), entry.number);
        m_status = ExitStatus::Failed;
        return Phase::NormalEnd;
    case Response::NotFound:
        m_handling = true;
        show_message(m_console, not_found_message);
        m_status = ExitStatus::Failed;
        return Phase::NormalEnd;
    case Response::ListUnreadable:
        m_handling = true;
        show_message(m_console, list_unreadable_message);
        m_status = ExitStatus::Refused;
        return Phase::NormalEnd;
    case Response::UpdateAborted:
        m_handling = true;
        show_message(m_console, update_aborted_message);
        m_console.empty_line();
        m_status = ExitStatus::Failed;
        return Phase::NormalEnd;
    case Response::RebuildAborted:
        m_handling = true;
        show_message(m_console, rebuild_aborted_message);
        m_console.empty_line();
        m_status = ExitStatus::Failed;
        return Phase::NormalEnd;
    }
    return Phase::NormalEnd;
}

void Run::fail_uncaught(const platform::Failure& failure)
{
    if (m_console.cursor_column() != 1)
        m_console.end_line();
    m_console.write_item(failure.text() + " in line " + std::to_string(entry_for(m_line).number));
    m_console.end_line();
    if (m_platform.keyboard.is_console()) {
        m_console.write_item(key_prompt);
        m_console.end_line();
        m_console.show_exactly();
        m_platform.keyboard.wait_for_key();
    }
    discard_all();
    m_status = ExitStatus::Failed;
}

ExitStatus run_kavusers(platform::Platform& platform, std::string_view command_tail, Upkeep upkeep)
{
    Run run(platform, upkeep);
    auto status = run.execute(command_tail);
    run.console().finish();
    platform.speaker.finish();
    return status;
}

}
