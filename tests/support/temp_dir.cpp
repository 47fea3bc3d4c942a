#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test_support {

TempDir::TempDir()
{
    // A new directory of a random name, only ever this test's: creating it
    // fails if the name is taken.
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Always the same length, as messages that name the directory wrap
        // on a terminal at the same place in every run.
        char suffix[7] = {};
        constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int i = 0; i < 6; ++i)
            suffix[i] = letters[random() % (sizeof letters - 1)];
        auto path = base / (std::string("kavusers-test-") + suffix);
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
            m_path = path.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a test directory in " + base.string());
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests may leave read-only or immutable files; make everything removable.
    std::filesystem::permissions(m_path, std::filesystem::perms::all, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void TempDir::write(std::string_view name, std::string_view bytes) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file(name));
}

void TempDir::write(std::string_view name, const std::vector<std::uint8_t>& bytes) const
{
    write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string TempDir::read(std::string_view name) const
{
    std::ifstream in(file(name), std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + file(name));
    // In one piece: a byte at a time is slow on large user files under the sanitizers.
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        throw std::runtime_error("cannot read " + file(name));
    return bytes;
}

bool TempDir::exists(std::string_view name) const
{
    std::error_code ignored;
    return std::filesystem::symlink_status(file(name), ignored).type() != std::filesystem::file_type::not_found;
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> result;
    for (auto const& entry : std::filesystem::directory_iterator(m_path))
        result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

std::map<std::string, std::string> TempDir::files() const
{
    std::map<std::string, std::string> result;
    for (auto const& name : names())
        result[name] = read(name);
    return result;
}

ChangeDirectory::ChangeDirectory(const std::string& path)
    : m_previous(std::filesystem::current_path().string())
{
    std::filesystem::current_path(path);
}

ChangeDirectory::~ChangeDirectory()
{
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
}

}
