// The DOS platform layer's own test program, run in DOSBox by
// tests/e2e/dos_platform_test.cpp. Its command tail names one check; each
// writes what it found to standard output as NAME=VALUE lines. The codes of
// the calls that only set a check up are not looked at: a failed set-up
// shows in what the check reads back.
#include "platform/dos/dos.hpp"
#include "platform/dos/dos_file_calls.hpp"
#include "platform/dos/keyboard_dos.hpp"
#include "platform/dos/screen_dos.hpp"
#include "platform/dos/speaker_dos.hpp"
#include "platform/files.hpp"
#include "platform/interrupts.hpp"
#include "platform/temporary_files.hpp"

#include <string>
#include <string_view>
#include <vector>

using namespace dos;

namespace {

// Runs one check of the DOS layer per program start. dos_main takes the interrupt vectors, splits
// the command tail into words and branches on the first, and most results leave through say,
// straight to DOS handle 1. Runs can build on each other through what they leave behind: files in
// the current directory, keys in the BIOS buffer, an open speaker gate. Several branches end the
// program from inside the check, so a line that does not appear is a result too.
void say(std::string_view name, const std::string& value)
{
    std::string line(name);
    line += '=';
    line += value;
    line += "\r\n";
    write_handle(1, line.data(), static_cast<u16>(line.size()));
}

void say(std::string_view name, long value) { say(name, std::to_string(value)); }

std::span<const u8> bytes_of(std::string_view text) { return { reinterpret_cast<const u8*>(text.data()), text.size() }; }

// Splits at spaces and carriage returns, and a run of them gives no empty words: " CUT 3\r"
// becomes "CUT" and "3". A tab stays part of its word.
std::vector<std::string> words_of(std::string_view tail)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : tail) {
        if (c == ' ' || c == '\r') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// Every file call with its DOS answer, and what the bytes read back hold.
void check_files()
{
    Handle h;
    say("create_new", create_new("A.DAT", h));
    Handle again;
    say("create_new_again", create_new("A.DAT", again));
    std::string pattern;
    for (int i = 0; i < 552; ++i)
        pattern += static_cast<char>('A' + i % 26);
    say("write", write_at(h, 0, bytes_of(pattern)));
    // Past the end: the gap reads as zeros.
    say("write_past_end", write_at(h, 1000, bytes_of("END")));
    say("write_nothing", write_at(h, 0, {}));
    u32 size = 0;
    say("size_status", file_size(h, size));
    say("size", static_cast<long>(size));
    u8 buffer[600];
    std::size_t got = 0;
    say("read", read_at(h, 540, std::span(buffer, sizeof buffer), got));
    say("read_got", static_cast<long>(got));
    say("read_text", std::string(reinterpret_cast<char*>(buffer), 12));
    u8 gap[448];
    (void)read_at(h, 552, std::span(gap, sizeof gap), got);
    bool zeros = got == sizeof gap;
    for (auto b : gap)
        zeros = zeros && b == 0;
    say("gap_reads_as_zeros", zeros ? 1 : 0);
    say("read_past_end", read_at(h, 5000, std::span(buffer, 10), got));
    say("read_past_end_got", static_cast<long>(got));
    say("commit", commit(h));
    say("close", close(h));
    say("rename", dos::rename("A.DAT", "B.DAT"));
    Handle c;
    (void)create_or_truncate("C.DAT", c);
    (void)close(c);
    say("rename_onto_existing", dos::rename("B.DAT", "C.DAT"));
    say("open_missing", open_file("NONE.DAT", Access::read, c));
    u8 attributes_of = 0;
    say("attributes_missing", attributes("NONE.DAT", attributes_of));
    say("attributes", attributes("B.DAT", attributes_of));
    say("attributes_value", attributes_of);
    say("attributes_ro", attributes("RO.DAT", attributes_of));
    say("attributes_ro_value", attributes_of);
    say("open_ro_for_writing", open_file("RO.DAT", Access::read_write, c));
    say("remove", dos::remove("C.DAT"));
    say("remove_again", dos::remove("C.DAT"));
    say("name_with_nul", open_file(std::string_view("B.DAT\0X", 7), Access::read, c));
    auto make = [](std::string_view name, std::string_view text) {
        Handle f;
        (void)create_or_truncate(name, f);
        (void)write_at(f, 0, bytes_of(text));
        (void)close(f);
    };
    make("E.DAT", "OLD");
    say("replace_missing_target", replace("E.DAT", "D.DAT"));
    make("F.DAT", "NEW");
    say("replace_existing", replace("F.DAT", "D.DAT"));
    say("replace_onto_read_only", replace("D.DAT", "RO.DAT"));
    say("share_installed", share_installed() ? 1 : 0);
    say("error_numbers", std::to_string(static_cast<int>(error_number(file_not_found))) + ","
            + std::to_string(static_cast<int>(error_number(access_denied))) + ","
            + std::to_string(static_cast<int>(error_number(disk_full))) + ","
            + std::to_string(static_cast<int>(error_number(file_exists))));
}

// Failures of each source as the operator reads them: text and reason.
void check_failures()
{
    auto tell = [](std::string_view name, const platform::Failure& failure) {
        say(std::string(name) + "_text", std::string(failure.text().view()));
        say(std::string(name) + "_reason", std::string(failure.reason().view()));
    };
    // The failure is taken without asking failed() first, so NONE.DAT must not exist.
    auto missing = platform::make_files()->open("NONE.DAT", platform::OpenMode::ReadOnly);
    tell("dos", missing.failure());
    tell("dos_denied",
        platform::Failure(platform::ErrorNumber::PermissionDenied, platform::FailureSource::Dos, access_denied, "write",
            "USERS.BBS"));
    tell("errno", platform::write_refused("replace", "USERS.BBS"));
    tell("program",
        platform::failure_of(platform::ErrorNumber::BadFileMode, "open", "KAVUSERS.DAT", "not a regular file"));
    tell("sentence",
        platform::Failure::about(
            "KAVUSERS.DAT", "was changed by another program during the run and was not replaced; run READ again"));
}

// cut is handed nothing but the step number, so the step to stop at is kept here and must be set
// before replace is called.
int cut_before = 0;

// Ends the program in the middle of a replace, with status 99, leaving the files as they are at
// that step. With CUT 2, cut(1) returns and cut(2) exits.
void cut(int step)
{
    if (step == cut_before)
        exit_program(99);
}

// The "replace" line appears only when the chosen step is never reached. FINISH, in a later run,
// calls finish_replace on the same USERS.BBS.
void check_replace_cut(int step)
{
    cut_before = step;
    say("replace", replace("USERS.TMP", "USERS.BBS", cut));
}

void check_screen()
{
    platform::ScreenState state;
    // Rows and columns count from 1 here and from 0 in cells. Nothing checks the bounds, so a text
    // must fit its row: "bottom row" from column 71 ends exactly at 80.
    auto put = [&](int row, int column, std::string_view text) {
        for (char ch : text)
            state.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column++ - 1)] = static_cast<u8>(ch);
    };
    put(1, 1, "Screen check");
    // Puts all 256 byte values on screen rows 3 to 6, 64 to a row. Byte 200 goes to cells[5][8],
    // which is row 6, column 9.
    for (int b = 0; b < 256; ++b)
        state.cells[static_cast<std::size_t>(2 + b / 64)][static_cast<std::size_t>(b % 64)] = static_cast<u8>(b);
    put(20, 71, "bottom row");
    state.cursor_row = 9;
    // One past the end of an 80-column row, to take the cursor off the right edge.
    state.cursor_column = 81;
    auto terminal = platform::make_terminal();
    // A state shown before the last must leave nothing behind.
    platform::ScreenState earlier = state;
    for (auto& row : earlier.cells)
        row.fill('#');
    terminal->show(earlier, platform::Frame::Exact);
    terminal->show(state, platform::Frame::Exact);
    // What DOS does at a Ctrl-C with BREAK=ON: "^C" over the screen at the
    // cursor, then the break handler. The final frame must mend it.
    TextScreen screen;
    // These writes go round the terminal object. The state shown next equals the one it showed
    // last, so comparing the two frames alone would find nothing to redraw.
    screen.put(1, 1, '^');
    screen.put(1, 2, 'C');
    dos_break_count = static_cast<u8>(dos_break_count + 1);
    terminal->show(state, platform::Frame::MayCoalesce);
    terminal->finish(state);
    platform::make_error_output()->write_line("kavusers: A\aB");
}

void check_vectors()
{
    u32 vectors[2];
    // The real-mode vector table starts at address 0 with four bytes per interrupt, offset word
    // first, then segment. Vector 1Bh is thus at 6Ch. dos_main has taken the vectors by now, so
    // these are the values in force after that.
    copy_far(0, 0x1B * 4, &vectors[0], 4);
    copy_far(0, 0x1C * 4, &vectors[1], 4);
    say("vector_1b", static_cast<long>(vectors[0]));
    say("vector_1c", static_cast<long>(vectors[1]));
    // Bits 0 and 1 of port 61h are the timer gate and the speaker data line; 3 means sounding.
    say("speaker_gate", in_port(0x61) & 3);
}

void check_speaker(const std::string& record_name)
{
    // The real device: the gate opens with the tone and the timer tick
    // closes it when its two ticks are over, with nobody calling in.
    auto speaker = platform::make_speaker("pcspkr");
    speaker->tone(440, 2);
    say("gate_while_sounding", in_port(0x61) & 3);
    out_port(0x43, 0x80); // latch channel 2
    u16 count = in_port(0x42);
    count = static_cast<u16>(count | in_port(0x42) << 8);
    say("counter_within_divisor", count <= platform::pc_timer_divisor(440) ? 1 : 0);
    u32 start = bios_ticks();
    while (bios_ticks() - start < 4) { }
    say("gate_after_length", in_port(0x61) & 3);
    speaker->tone(880, 5);
    speaker->finish();
    say("gate_after_finish", in_port(0x61) & 3);
    speaker->tone(880, 50);
    say("gate_tone_after_finish", in_port(0x61) & 3);

    auto recording = platform::make_speaker("pcspkr:" + record_name);
    recording->tone(110, 1);
    recording->tone(300, 1);
    recording->tone(0, 2);
    recording->tone(1000, 3);
    recording->tone(500, 0);
    recording->finish();
    recording->tone(50, 1);
}

// Goes deeper until the stack meets the heap; every frame is written.
[[gnu::noinline]] int deeper(int n)
{
    // volatile keeps the compiler from dropping the writes, so the stack memory is really touched.
    volatile u8 frame[200];
    for (auto& b : frame)
        b = 0x5A;
    // The addition after the call keeps this from becoming a tail call, which would reuse one
    // frame. A million frames of 200 bytes are far beyond real-mode memory, so the limit merely
    // ends the recursion on paper.
    return n >= 1000000 ? 0 : deeper(n + 1) + frame[n % 200];
}

void check_stack_guard()
{
    // A file made new as the program makes its temporary files.
    auto files = platform::make_files();
    platform::TemporaryFiles temporaries;
    auto file = files->open("DEEP.TMP", platform::OpenMode::CreateExclusive, 0);
    if (file.failed())
        return;
    temporaries.add("DEEP.TMP");
    say("write", file.value()->write_at(0, bytes_of("PART")).failed() ? 1 : 0);
    say("deeper", deeper(0));
}

void abandon_a_tone()
{
    auto speaker = platform::make_speaker("pcspkr");
    // Far longer than the program lives. A VECTORS run afterwards can tell whether the gate was
    // left open.
    speaker->tone(440, 1000);
    int21({ .ax = 0x4C07 }); // ends without a word to the speaker
}

void check_keys()
{
    // BIOS function 05h of int 16h puts a key in the keyboard buffer as if typed: scan code in the
    // high byte, character in the low one. The BIOS answers in AX, hence the in-and-out operands.
    auto stuff = [](u16 key) {
        u16 ax = 0x0500, cx = key;
        asm volatile("int $0x16" : "+a"(ax), "+c"(cx) : : "cc");
    };
    stuff(0x1E61); // a
    stuff(0x3062); // b
    say("waiting_before_flush", key_waiting() ? 1 : 0);
    flush_type_ahead();
    say("waiting_after_flush", key_waiting() ? 1 : 0);
    stuff(0x2C7A); // z
    say("key_read", read_key());
}

void check_break()
{
    say("count_before", dos_break_count);
    // Calls the handler directly, with no key pressed. The memory clobber makes the compiler
    // assume that the handler changed variables.
    asm volatile("int $0x1B" ::: "memory");
    say("count_after_ctrl_break", dos_break_count);
    say("first", dos_break_first);
    asm volatile("int $0x23" ::: "memory");
    say("count_after_ctrl_c", dos_break_count);
    u16 ax = 0x0500, cx = 0x2E03; // Ctrl-C in the keyboard buffer
    asm volatile("int $0x16" : "+a"(ax), "+c"(cx) : : "cc");
    // The stuffed key raises no break interrupt, so it can be noticed only by looking in the
    // buffer. The count and key_left then show what the question did to both.
    say("requested", break_requested() ? 1 : 0);
    say("count_after_ctrl_c_key", dos_break_count);
    say("key_left", key_waiting() ? 1 : 0);
    say("first_at_end", dos_break_first);
}

}

extern "C" u8 dos_main()
{
    dos_take_vectors();
    std::string_view tail(reinterpret_cast<const char*>(dos_command_tail + 1), dos_command_tail[0]);
    auto words = words_of(tail);
    if (words.empty())
        return 1;
    auto const& word = words[0];
    auto number = [&](std::size_t i) {
        int n = 0;
        for (char c : i < words.size() ? words[i] : std::string())
            n = n * 10 + (c - '0');
        return n;
    };
    if (word == "TAIL") {
        say("tail", "[" + std::string(tail) + "]");
        say("stack_used", static_cast<long>(stack_used()));
    }
    else if (word == "EXIT")
        exit_program(static_cast<u8>(number(1)));
    else if (word == "FAILURES")
        check_failures();
    else if (word == "FILES")
        check_files();
    else if (word == "CUT")
        check_replace_cut(number(1));
    else if (word == "FINISH")
        say("finish", finish_replace("USERS.BBS"));
    else if (word == "SCREEN")
        check_screen();
    else if (word == "VECTORS")
        check_vectors();
    else if (word == "SPEAKER" && words.size() > 1)
        check_speaker(words[1]);
    else if (word == "DEEP")
        check_stack_guard();
    else if (word == "ABANDON")
        abandon_a_tone();
    else if (word == "KEYS")
        check_keys();
    else if (word == "PROCESS") {
        // Stands in for the tracking program: a change list that purges BOB.
        Handle h;
        (void)create_or_truncate("KAVUSERS.DAT", h);
        (void)write_at(h, 0, bytes_of("BOB,0\r\n"));
        (void)close(h);
    } else if (word == "STUFF") {
        // Ctrl-C into the keyboard buffer, for the next program of the batch.
        u16 ax = 0x0500, cx = 0x2E03;
        asm volatile("int $0x16" : "+a"(ax), "+c"(cx) : : "cc");
    } else if (word == "STOP") {
        auto interrupts = platform::make_interrupts();
        say("requested", interrupts->requested() ? 1 : 0);
        say("name", std::string(interrupts->name()));
        interrupts->end_if_requested();
        say("went_on", 1);
    } else if (word == "HANDLES") {
        // Standard output closed by the parent: a file opened then must not
        // become handle 1.
        int21({ .ax = 0x3E00, .bx = 1 });
        guard_standard_handles();
        Handle h;
        (void)create_or_truncate("H.DAT", h);
        auto text = std::to_string(h.number);
        (void)write_at(h, 0, bytes_of(text));
        write_handle(1, "LOST", 4);
        (void)close(h);
    } else if (word == "FILL") {
        // Writes a file of that many KiB, reporting the first failure.
        Handle h;
        say("create", create_or_truncate("FILL.DAT", h));
        static u8 block[1024];
        int kib = 0;
        u16 e = 0;
        for (; kib < number(1); ++kib) {
            if ((e = write_at(h, static_cast<std::uint64_t>(kib) * 1024, std::span(block, sizeof block))))
                break;
        }
        say("written_kib", kib);
        say("error", e);
        say("close", close(h));
    } else if (word == "ENVIRONMENT") {
        // Each variable named, as the program's lookup finds it, and what
        // the lookup left in the buffer.
        for (std::size_t i = 1; i < words.size(); ++i) {
            char value[80] = "";
            bool found = environment(words[i].c_str(), value, sizeof value);
            say(words[i], std::string(found ? "found [" : "unset [") + value + "]");
        }
    } else if (word == "BREAK")
        check_break();
    else
        return 1;
    exit_program(0);
}
