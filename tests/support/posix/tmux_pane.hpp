#pragma once

// A terminal for the end-to-end tests: one tmux pane on a server of the
// test's own.

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace test_support {

// The program's path on the PATH, or "" when there is none.
inline std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream directories(path ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        auto candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

inline std::string shell_quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One pane of the given size on a tmux server of its own, running a program
// in a directory. The pane stays after the program ends, so that its screen
// and cursor can be read.
class TmuxPane {
public:
    TmuxPane(std::string tmux, int rows, int columns, const std::string& dir, const std::vector<std::string>& program)
        : m_tmux(std::move(tmux))
    {
        // tmux does not always reap a pane's process (it can stay a zombie
        // with no status), so the shell records the exit status itself,
        // before the terminal closes.
        std::string command = "cd " + shell_quoted(dir) + " && env TERM=xterm-256color";
        for (auto const& arg : program)
            command += " " + shell_quoted(arg);
        command += "; echo $? > " + shell_quoted(m_socket_dir.file("status"));
        // The pane starts idle and is respawned with the command once the
        // options hold, so that even a command that ends at once stays.
        auto started = run({ "new-session", "-d", "-s", "test", "-x", std::to_string(columns), "-y", std::to_string(rows),
            "sleep 600", ";", "set-option", "-g", "default-shell", "/bin/sh", ";", "set-option", "-t", "test", "remain-on-exit", "on", ";", "set-option", "-t", "test",
            "remain-on-exit-format", "", ";", "respawn-pane", "-k", "-t", "test", command });
        if (started.status != 0)
            throw std::runtime_error("tmux did not start: " + started.err);
    }
    ~TmuxPane() { run({ "kill-server" }); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    std::string query(const std::string& format) const
    {
        auto text = run({ "display-message", "-p", "-t", "test", format }).out;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    // Until the pane's terminal has closed, that is every process on it ended.
    bool wait_until_dead() const
    {
        return wait_until([&] { return query("#{pane_dead}") == "1"; }, std::chrono::seconds(20),
            std::chrono::milliseconds(10));
    }

    // The program's exit status, once the pane is dead.
    std::string exit_status() const
    {
        if (!m_socket_dir.exists("status"))
            return "none";
        auto text = m_socket_dir.read("status");
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    // Until `text` shows or the command has ended: whether it showed.
    bool wait_for_text(const std::string& text) const
    {
        bool shown = false;
        wait_until([&] { return (shown = screen().find(text) != std::string::npos) || query("#{pane_dead}") == "1"; },
            std::chrono::seconds(20), std::chrono::milliseconds(10));
        return shown;
    }

    // Until the command reads keys one by one (its terminal left canonical
    // mode): a key sent before would count as typed ahead.
    bool wait_until_raw() const
    {
        int tty = ::open(query("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (tty < 0)
            return false;
        bool raw = wait_until(
            [&] {
                termios mode {};
                return ::tcgetattr(tty, &mode) == 0 && !(mode.c_lflag & ICANON);
            },
            std::chrono::seconds(20), std::chrono::milliseconds(10));
        ::close(tty);
        return raw;
    }

    void send_keys(const std::string& keys) const { run({ "send-keys", "-t", "test", keys }); }

    // The screen as final_screen_text has it: trailing empty rows left out.
    std::string screen() const
    {
        auto text = run({ "capture-pane", "-p", "-t", "test" }).out;
        while (text.size() >= 2 && text.ends_with("\n\n"))
            text.pop_back();
        return text == "\n" ? "" : text;
    }

private:
    RunResult run(std::vector<std::string> args) const
    {
        // A private socket directory: parallel runs and the developer's own
        // tmux never meet this server.
        std::vector<std::string> command { "-u", "TMUX", "TMUX_TMPDIR=" + m_socket_dir.path(), "LC_ALL=C.UTF-8", m_tmux,
            "-L", "kavusers", "-f", "/dev/null" };
        command.insert(command.end(), args.begin(), args.end());
        return run_program(find_program("env"), m_socket_dir.path(), command);
    }

    std::string m_tmux;
    TempDir m_socket_dir;
};

}
