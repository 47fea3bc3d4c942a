#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace test_support {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kavusers-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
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
