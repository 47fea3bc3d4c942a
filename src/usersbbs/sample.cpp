// usersbbs sample: a plausible BBS directory for the demo, the tests and the
// benchmarks. Everything follows from the record number, so a given N always
// gives the same bytes, and a million users take well under a second.
#include "kavusers/names.hpp"
#include "kavusers/record.hpp"
#include "platform/failure.hpp"
#include "platform/files.hpp"
#include "usersbbs/command.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace kavusers::usersbbs {
namespace {

constexpr std::uint64_t default_users = 12;
// A user file of 1.84 GB; more is no sample.
constexpr std::uint64_t max_users = 10'000'000;
// kavusers applies no more than 300 changes in one run.
constexpr std::uint64_t max_changes = 300;

constexpr std::string_view change_list_name = "CHANGES.DAT";

// The users with a part to play; every other user is made from the tables.
constexpr std::uint64_t sysop_number = 1;
constexpr std::uint64_t full_fields_number = 2; // name, place, password and phone fill their rooms
constexpr std::uint64_t deleted_number = 4;
constexpr std::uint64_t level_zero_number = 7;

constexpr auto first_names = std::to_array<std::string_view>({
    "Ann", "Bob", "Carla", "Dmitri", "Elena", "Frank", "Grace", "Hiro", "Ines", "Jamal", "Kate", "Lars",
    "Maria", "Nils", "Olga", "Pedro", "Quinn", "Rosa", "Sam", "Tanya", "Umar", "Vera", "Walt", "Xenia",
    "Yusuf", "Zoe", "Agnes", "Boris", "Chen", "Dolores", "Edgar", "Fatima", "Gunnar", "Helga", "Ivan",
    "Joanna", "Kenji", "Lucia", "Marcus", "Nadia", "Oscar", "Priya", "Rafael", "Sigrid", "Tomas", "Ulla",
    "Victor", "Wanda", "Yvonne", "Abel", "Bianca", "Cyril", "Daphne", "Emil", "Flora", "Gideon", "Hannah",
    "Igor", "Jolene", "Konrad", "Leila", "Milos", "Nora", "Bartholomew",
});

constexpr auto last_names = std::to_array<std::string_view>({
    "Kowalski", "Smith", "Nguyen", "Okafor", "Petrov", "Garcia", "Muller", "Tanaka", "Rossi", "Jensen",
    "Dubois", "Silva", "Novak", "Ahmed", "Larsen", "Moreau", "Fischer", "Kim", "Murphy", "Costa", "Weber",
    "Horvath", "Ivanova", "Lindqvist", "Brennan", "Castillo", "Dvorak", "Eriksen", "Fontaine", "Galloway",
    "Hartmann", "Iglesias", "Jablonski", "Kaminski", "Lefebvre", "Marchetti", "Nakamura", "O'Connell",
    "Pacheco", "Quist", "Romanov", "Sorensen", "Takahashi", "Underwood", "Valdez", "Wozniak", "Yamamoto",
    "Zielinski", "Abernathy", "Blackwood", "Cavanaugh", "Delacroix", "Esposito", "Fitzgerald", "Grimaldi",
    "Halvorsen", "Ishikawa", "Jovanovic", "Kristensen", "Lombardi", "McAllister", "Nieminen", "Oyelaran",
    "Vanderbilt",
});

constexpr auto places = std::to_array<std::string_view>({
    "Springfield, IL", "Portland, OR", "Austin, TX", "Duluth, MN", "Tampa, FL", "Boise, ID",
    "Toronto, ON", "Leeds, UK", "Lyon, France", "Krakow, Poland", "Osaka, Japan", "Porto, Portugal",
    "Bergen, Norway", "Tucson, AZ", "Halifax, NS", "Graz, Austria", "Perth, WA", "Cork, Ireland",
    "Madison, WI", "Savannah, GA", "Reno, NV", "Utrecht, NL", "Aarhus, Denmark", "Brno, Czechia",
});

constexpr auto password_words = std::to_array<std::string_view>({
    "falcon", "harbor", "modem", "zephyr", "copper", "lantern", "orbit", "quartz", "saffron", "tundra",
    "walnut", "voyager", "baud", "ember", "glacier", "juniper", "kestrel", "marble", "nimbus", "pixel",
    "raven", "sierra", "thistle", "willow",
});

constexpr auto times = std::to_array<std::string_view>({ "30", "45", "60", "60", "90", "120" });

constexpr auto levels = std::to_array<std::uint16_t>({ 10, 10, 20, 20, 20, 30, 30, 50, 80, 100, 150, 255 });

// New levels of the change list, in turn; every tenth entry removes its user.
constexpr auto change_levels = std::to_array<std::uint16_t>({ 50, 10, 100, 30, 80, 200, 20, 150, 25 });

constexpr std::uint64_t name_pairs = first_names.size() * last_names.size();
// Coprime to the number of pairs, so stepping by it visits every pair once
// before any repeats; its two digits in base 64 make neighbouring users
// differ in both names.
constexpr std::uint64_t pair_step = 37 * 64 + 23;
static_assert(std::gcd(pair_step, name_pairs) == 1);

// A fixed scramble of the record number, for the choices that vary.
std::uint64_t mix(std::uint64_t n)
{
    std::uint64_t z = n + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void append_number(std::string& text, std::uint64_t value, int min_digits = 1)
{
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    for (auto length = end - digits; length < min_digits; ++length)
        text += '0';
    text.append(digits, end);
}

// Unique for every record number: a first and last name pair, then the same
// pairs with a middle initial, then with a number after them.
void generated_name(std::uint64_t n, std::string& name)
{
    std::uint64_t i = n - 1;
    std::uint64_t pair = (i * pair_step) % name_pairs;
    std::uint64_t round = i / name_pairs;
    name.assign(first_names[pair % first_names.size()]);
    name += ' ';
    if (round >= 1 && round <= 26) {
        name += static_cast<char>('A' + round - 1);
        name += ". ";
    }
    name += last_names[pair / first_names.size()];
    if (round > 26) {
        name += ' ';
        append_number(name, round - 25);
    }
}

void user_name(std::uint64_t n, std::string& name)
{
    if (n == sysop_number)
        name = "Sysop";
    else if (n == full_fields_number)
        name = "Alexandria Penelope Worthington-Smyth";
    else
        generated_name(n, name);
}

void set_text(UserRecord& record, TextField field, std::string_view text)
{
    auto offset = static_cast<std::size_t>(field);
    record.bytes[offset] = static_cast<std::uint8_t>(text.size());
    std::memcpy(record.bytes.data() + offset + 1, text.data(), text.size());
}

// Reused for every record, so that making a large file costs no allocations.
struct Scratch {
    std::string name, password, phone;
};

void make_user(std::uint64_t n, UserRecord& record, Scratch& scratch)
{
    auto bits = mix(n);
    // The text areas as the BBS leaves them, blank past each text; the bytes
    // kavusers does not interpret hold the BBS's own data.
    record.bytes.fill(' ');
    std::uint64_t noise = 0;
    for (std::size_t i = security_high_offset + 1; i < record_size; ++i) {
        if ((i - security_high_offset - 1) % 8 == 0)
            noise = mix(n * record_size + i);
        record.bytes[i] = static_cast<std::uint8_t>(noise);
        noise >>= 8;
    }
    record.bytes[delete_mark_offset] = 0;
    record.bytes[deleted_offset] = 0;

    user_name(n, scratch.name);
    set_text(record, TextField::name, scratch.name);

    scratch.password.assign(password_words[bits % password_words.size()]);
    append_number(scratch.password, (bits >> 8) % 100, 2);
    scratch.phone.clear();
    scratch.phone += '(';
    append_number(scratch.phone, 200 + (bits >> 16) % 800);
    scratch.phone += ") 555-";
    append_number(scratch.phone, (bits >> 26) % 10000, 4);

    std::string_view place = places[(bits >> 40) % places.size()];
    std::string_view time = times[(bits >> 48) % times.size()];
    std::uint16_t level = levels[(bits >> 52) % levels.size()];

    if (n == sysop_number) {
        scratch.password = "Xyzzy";
        place = "Ann Arbor, MI";
        time = "1440";
        // All bits set: the screen and the export show it as -1.
        level = 65535;
    } else if (n == full_fields_number) {
        place = "Llanfairpwllgwyngyll, Anglesey";
        scratch.password = "Correct8Horse!";
        time = "120";
        scratch.phone = "+44 1248 714 000";
    } else if (n == level_zero_number) {
        level = 0;
    }
    set_text(record, TextField::from, place);
    set_text(record, TextField::password, scratch.password);
    set_text(record, TextField::time, time);
    set_text(record, TextField::phone, scratch.phone);
    record.set_security(level);
    if (n == deleted_number)
        record.mark_deleted();
}

std::uint64_t change_count(std::uint64_t users)
{
    return std::min(max_changes, users / 3);
}

bool has_a_part(std::uint64_t n)
{
    return n == sysop_number || n == full_fields_number || n == deleted_number || n == level_zero_number;
}

// Entry k of the change list names a user spread evenly over the file (none
// of the users with a part of their own). The first is written with
// underscores for its spaces, the second quoted; every tenth sets level 0.
void change_line(std::uint64_t k, std::uint64_t users, std::uint64_t changes, std::string& line, std::string& name)
{
    std::uint64_t n = 3 + ((k - 1) * users) / changes;
    if (has_a_part(n))
        ++n;
    user_name(n, name);
    line.clear();
    if (k == 1) {
        for (auto c : name)
            line += c == ' ' ? '_' : c;
    } else if (k == 2) {
        line += '"';
        line += name;
        line += '"';
    } else {
        line += name;
    }
    line += ',';
    append_number(line, k % 10 == 3 ? 0 : change_levels[(k - 1) % change_levels.size()]);
    line += "\r\n";
}

// The number of users, or nothing when the text is no such number.
std::optional<std::uint64_t> parse_users(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max_users)
        return std::nullopt;
    return value;
}

// The files this run created, removed again unless the run gets to the end,
// so that a failed sample leaves nothing half made behind.
class Made {
public:
    explicit Made(platform::Files& files)
        : m_files(files)
    {
    }
    ~Made()
    {
        // Best effort: what cannot be removed stays, and the run has failed anyway.
        for (auto const& name : m_names)
            (void)m_files.remove(name);
    }
    platform::Result<std::unique_ptr<platform::File>> create(const std::string& name, std::uint32_t permission_bits)
    {
        auto file = TRY(m_files.open(name, platform::OpenMode::CreateExclusive, permission_bits));
        m_names.push_back(name);
        return file;
    }
    void keep() { m_names.clear(); }

private:
    platform::Files& m_files;
    std::vector<std::string> m_names;
};

std::string in_directory(const std::string& directory, std::string_view name)
{
    return (std::filesystem::path(directory) / name).string();
}

}

namespace {

// The files of the sample, made through `made` so that a failure removes them.
platform::Result<void> make_files(Made& made, std::uint64_t users,
    const std::string& user_file_path, const std::string& change_list_path, std::uint64_t& changes)
{
    // The user file holds passwords, if only sample ones. Its buffers are
    // large, so it lives on the heap.
    auto user_file_made = TRY(made.create(user_file_path, 0600));
    auto user_file = std::make_unique<RecordFile>(std::move(user_file_made), WritePolicy::Gathered);
    UserRecord record;
    Scratch scratch;
    for (std::uint64_t n = 1; n <= users; ++n) {
        make_user(n, record, scratch);
        TRY(user_file->write_record(n, record));
    }
    TRY(user_file->close());

    auto change_list_made = TRY(made.create(change_list_path, 0644));
    auto change_list = std::make_unique<platform::TextWriter>(std::move(change_list_made));
    changes = change_count(users);
    std::string line;
    for (std::uint64_t k = 1; k <= changes; ++k) {
        change_line(k, users, changes, line, scratch.name);
        TRY(change_list->write(line));
    }
    TRY(change_list->close());
    // No marker: the start-up script refuses a directory that holds one, as
    // another run's. A run by hand makes its own.
    return {};
}

}

int sample_command(Arguments arguments)
{
    if (arguments.empty() || arguments[0].empty())
        return usage_error("sample needs a directory: usersbbs sample DIR [N]");
    if (arguments.size() > 2)
        return usage_error("sample takes DIR and N; '" + std::string(arguments[2]) + "' is one word too many");
    std::string directory(arguments[0]);
    std::uint64_t users = default_users;
    if (arguments.size() == 2) {
        auto parsed = parse_users(arguments[1]);
        if (!parsed)
            return usage_error("N must be a whole number from 0 to " + std::to_string(max_users) + ", not '"
                + std::string(arguments[1]) + "'");
        users = *parsed;
    }

    if (int refused = work_as_owner_on_the_way(directory))
        return refused;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error || !std::filesystem::is_directory(directory))
        return fail("cannot make directory " + directory + ": "
            + (error ? error.message() : std::string("a file of that name is in the way")));

    auto files = platform::make_files();
    auto user_file_path = in_directory(directory, user_file_name);
    auto change_list_path = in_directory(directory, change_list_name);
    for (auto const& path : { user_file_path, change_list_path }) {
        // In any case of its letters, as kavusers would take it.
        auto found = file_on_disk(path);
        if (!found.refusal.empty())
            return fail(found.refusal);
        auto status = files->status(found.path);
        if (status.failed())
            return fail(status.failure());
        if (status.value().exists)
            return fail(found.path + " already exists; sample makes new files only");
    }

    Made made(*files);
    std::uint64_t changes = 0;
    auto made_files = make_files(made, users, user_file_path, change_list_path, changes);
    if (made_files.failed())
        return fail(made_files.failure());
    made.keep();

    std::printf("%s: %s with %llu users, %s with %llu changes; no marker %s (the start-up script makes "
                "it; make it yourself to run kavusers by hand)\n",
        directory.c_str(), std::string(user_file_name).c_str(), static_cast<unsigned long long>(users),
        std::string(change_list_name).c_str(), static_cast<unsigned long long>(changes),
        std::string(marker_file_name).c_str());
    return 0;
}

}
