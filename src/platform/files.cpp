#include "platform/files.hpp"

#include <cstring>

namespace platform {

TextWriter::TextWriter(std::unique_ptr<File> file)
    : m_file(std::move(file))
{
}

Result<void> TextWriter::write(std::span<const std::uint8_t> bytes)
{
    if (m_length + bytes.size() > text_buffer_bytes)
        TRY(write_buffer());
    if (bytes.size() >= text_buffer_bytes) {
        auto offset = m_offset;
        m_offset += bytes.size();
        return m_file->write_at(offset, bytes);
    }
    std::memcpy(m_buffer.data() + m_length, bytes.data(), bytes.size());
    m_length += bytes.size();
    return {};
}

Result<void> TextWriter::write(std::string_view text)
{
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void> TextWriter::write_buffer()
{
    if (m_length == 0)
        return {};
    // Whatever happens, these bytes are not offered again: a failed write
    // must not be repeated by a later close.
    auto size = m_length;
    auto offset = m_offset;
    m_offset += size;
    m_length = 0;
    TRY(m_file->write_at(offset, std::span<const std::uint8_t>(m_buffer.data(), size)));
    // The file is flushed before it takes its name: its write-out can start
    // while the run goes on.
    m_file->start_write_out(offset, size);
    return {};
}

Result<void> TextWriter::sync()
{
    TRY(write_buffer());
    return m_file->sync();
}

Result<void> TextWriter::close()
{
    TRY(write_buffer());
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

Result<std::size_t> TextReader::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    return m_file->read_at(offset, buffer);
}

Result<void> TextReader::close()
{
    return m_file->close();
}

}
