#include "platform/files.hpp"

namespace platform {
namespace {

constexpr std::size_t text_buffer_bytes = 64 * 1024;

}

TextWriter::TextWriter(std::unique_ptr<File> file)
    : m_file(std::move(file))
{
    m_buffer.reserve(text_buffer_bytes);
}

void TextWriter::write(std::span<const std::uint8_t> bytes)
{
    if (m_buffer.size() + bytes.size() > text_buffer_bytes)
        write_buffer();
    if (bytes.size() >= text_buffer_bytes) {
        m_file->write_at(m_offset, bytes);
        m_offset += bytes.size();
        return;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

void TextWriter::write(std::string_view text)
{
    write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void TextWriter::write_buffer()
{
    if (m_buffer.empty())
        return;
    // Whatever happens, these bytes are not offered again: a failed write
    // must not be repeated by a later close.
    auto size = m_buffer.size();
    auto offset = m_offset;
    m_offset += size;
    try {
        m_file->write_at(offset, m_buffer);
    } catch (...) {
        m_buffer.clear();
        throw;
    }
    m_buffer.clear();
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
