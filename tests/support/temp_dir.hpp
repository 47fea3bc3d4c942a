#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A fresh directory per test, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }

    void write(std::string_view name, std::string_view bytes) const;
    void write(std::string_view name, const std::vector<std::uint8_t>& bytes) const;
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;
    // The names in the directory, sorted.
    std::vector<std::string> names() const;
    // Every file in the directory and its bytes, by name.
    std::map<std::string, std::string> files() const;

private:
    std::string m_path;
};

// Makes the current directory `path` while it lives; the platform layer
// works in the current directory.
class ChangeDirectory {
public:
    explicit ChangeDirectory(const std::string& path);
    ~ChangeDirectory();

private:
    std::string m_previous;
};

}
