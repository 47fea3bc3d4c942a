#include "platform/files.hpp"

#include <cstring>

namespace platform {

TextWriter::TextWriter(std::unique_ptr<File> file)
    : m_file(std::move(file))
{
}

void TextWriter::write(std::span<const std::uint8_t> bytes)
{
    if (m_length + bytes.size() > text_buffer_bytes)
        write_buffer();
    if (bytes.size() >= text_buffer_bytes) {
        m_file->write_at(m_offset, bytes);
        m_offset += bytes.size();
        return;
    }
    std::memcpy(m_buffer.data() + m_length, bytes.data(), bytes.size());
    m_length += bytes.size();
}

void TextWriter::write(std::string_view text)
{
    write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void TextWriter::write_buffer()
{
    if (m_length == 0)
        return;
    // Whatever happens, these bytes are not offered again: a failed write
    // must not be repeated by a later close.
    auto size = m_length;
    auto offset = m_offset;
    m_offset += size;
    m_length = 0;
    m_file->write_at(offset, std::span<const std::uint8_t>(m_buffer.data(), size));
}

void TextWriter::close()
{
    write_buffer();
    m_file->close();
}

TextReader::TextReader(std::unique_ptr<File> file)
    : m_file(std::move(file))
{
}

std::size_t TextReader::read(std::span<std::uint8_t> buffer)
{
    auto got = m_file->read_at(m_offset, buffer);
    m_offset += got;
    return got;
}

std::size_t TextReader::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    return m_file->read_at(offset, buffer);
}

void TextReader::close()
{
    m_file->close();
}

}
