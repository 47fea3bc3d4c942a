/*
 * Holds the file steps built on the basic file operations: a rename guarded by checks, a writer
 * that gathers small pieces, and a reader with its own position. Gathered bytes reach the file
 * when room runs out, or at sync() and close(), so a writer must be closed for its last bytes to
 * be written.
 */
#include "platform/files.hpp"

#include "target_traits.hpp"

#include <cstring>

namespace platform {

// Both names are looked at before the rename, and a mismatch returns with neither file touched.
// The target must also show the same writes, as a file can change and keep its identity.
Result<Replaced> replace_after_look(
    Files& files, std::string_view from, const FileStatus& made, std::string_view to, const FileStatus& expected)
{
    if (!same_identity(made, TRY(files.status(from))))
        return Replaced::NotTheFileMade;
    auto now = TRY(files.status(to));
    if (!same_identity(expected, now) || !same_writes(expected, now))
        return Replaced::NotTheFileChecked;
    TRY(files.rename(from, to));
    return Replaced::Yes;
}

TextWriter::TextWriter(std::unique_ptr<File> file)
    : m_file(std::move(file))
{
}

Result<void> TextWriter::write(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > m_gathered.room())
        TRY(m_gathered.write_out());
    if (bytes.size() >= text_buffer_bytes) {
        // Too large to gather: written where it lies.
        auto offset = m_gathered.end();
        // The offset is taken first, because this moves the end past the piece about to be
        // written.
        TRY(m_gathered.place_at(offset + bytes.size()));
        return m_file->write_at(offset, bytes);
    }
    m_gathered.append(bytes);
    return {};
}

Result<void> TextWriter::write(std::string_view text)
{
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void> TextWriter::sync()
{
    TRY(m_gathered.write_out());
    return m_file->sync();
}

Result<void> TextWriter::close()
{
    TRY(m_gathered.write_out());
    return m_file->close();
}

TextReader::TextReader(std::unique_ptr<File> file)
    : m_file(std::move(file))
{
}

Result<std::size_t> TextReader::read(std::span<std::uint8_t> buffer)
{
    auto got = TRY(m_file->read_at(m_offset, buffer));
    m_offset += got;
    return got;
}

// Leaves m_offset alone, so it can be mixed with read().
Result<std::size_t> TextReader::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    return m_file->read_at(offset, buffer);
}

std::uint64_t TextReader::next_stored(std::uint64_t offset)
{
    if constexpr (!files_may_have_holes)
        return offset;
    auto extent = m_file->data_extent(offset);
    // The larger value keeps the position from going back: an extent starting at 0 leaves offset
    // 100 as it is, one starting at 4096 skips ahead. A failed query skips nothing.
    return extent.failed() ? offset : std::max(offset, extent.value().start);
}

Result<void> TextReader::close()
{
    return m_file->close();
}

}
