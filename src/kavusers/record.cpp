#include "kavusers/record.hpp"

#include <algorithm>
#include <cstring>

namespace kavusers {
namespace {

// Large enough that reading a big user file runs at the disk's pace, small
// enough that memory stays flat: about half a megabyte.
constexpr std::size_t buffer_bytes = 2849 * record_size;

// Large pieces keep a copy at the disk's pace; the buffer lives only for the
// copy, so memory does not grow with the file.
constexpr std::size_t copy_block_bytes = 1024 * 1024;

}

std::span<const std::uint8_t> UserRecord::text(TextField field) const
{
    auto offset = static_cast<std::size_t>(field);
    std::size_t length = bytes[offset];
    std::size_t start = offset + 1;
    length = std::min(length, record_size - start);
    return std::span<const std::uint8_t>(bytes.data() + start, length);
}

std::int16_t UserRecord::security() const
{
    auto raw = static_cast<std::uint16_t>(bytes[security_low_offset] | (bytes[security_high_offset] << 8));
    return static_cast<std::int16_t>(raw);
}

void UserRecord::set_security(std::uint16_t level)
{
    bytes[security_low_offset] = static_cast<std::uint8_t>(level & 0xFF);
    bytes[security_high_offset] = static_cast<std::uint8_t>(level >> 8);
}

void UserRecord::mark_deleted()
{
    bytes[delete_mark_offset] = 1;
    bytes[deleted_offset] = 1;
}

RecordFile::RecordFile(std::unique_ptr<platform::File> file, WritePolicy policy)
    : m_file(std::move(file))
    , m_policy(policy)
{
}

RecordFile::~RecordFile() = default;

std::size_t RecordFile::read_record(RecordNumber n, UserRecord& record)
{
    std::uint64_t offset = (n - 1) * record_size;
    if (offset < m_read_start || offset + record_size > m_read_start + m_read_buffer.size()) {
        // A short buffer means the file ended inside it; a record beyond that
        // end is read again in case the file has grown since.
        write_gathered();
        m_read_buffer.resize(buffer_bytes);
        auto got = m_file->read_at(offset, m_read_buffer);
        m_read_buffer.resize(got);
        m_read_start = offset;
    }
    std::size_t at = static_cast<std::size_t>(offset - m_read_start);
    std::size_t have = at < m_read_buffer.size() ? std::min(record_size, m_read_buffer.size() - at) : 0;
    std::memcpy(record.bytes.data(), m_read_buffer.data() + at, have);
    std::fill(record.bytes.begin() + static_cast<std::ptrdiff_t>(have), record.bytes.end(), 0);
    return have;
}

void RecordFile::write_record(RecordNumber n, const UserRecord& record, std::size_t length)
{
    length = std::min(length, record_size);
    std::uint64_t offset = (n - 1) * record_size;
    std::span<const std::uint8_t> bytes(record.bytes.data(), length);
    if (m_policy == WritePolicy::Gathered) {
        if (!m_write_buffer.empty() && m_write_start + m_write_buffer.size() != offset)
            write_gathered();
        if (m_write_buffer.empty())
            m_write_start = offset;
        m_write_buffer.insert(m_write_buffer.end(), bytes.begin(), bytes.end());
        if (m_write_buffer.size() >= buffer_bytes)
            write_gathered();
    } else {
        m_file->write_at(offset, bytes);
    }
    // Keep the read buffer true to the file: a whole record inside it is
    // copied in; anything else that overlaps it (a short last record growing)
    // drops it.
    if (length == record_size && offset >= m_read_start && offset + record_size <= m_read_start + m_read_buffer.size()) {
        std::memcpy(m_read_buffer.data() + (offset - m_read_start), record.bytes.data(), record_size);
    } else if (offset < m_read_start + m_read_buffer.size() && offset + record_size > m_read_start) {
        m_read_buffer.clear();
        m_read_start = 0;
    }
}

void RecordFile::write_gathered()
{
    if (m_write_buffer.empty())
        return;
    // Drop the gathered bytes before writing: after a failure they must not be
    // written a second time by a later close.
    std::vector<std::uint8_t> pending;
    pending.swap(m_write_buffer);
    m_file->write_at(m_write_start, pending);
    pending.clear();
    m_write_buffer.swap(pending); // keep the capacity
}

void RecordFile::flush_to_disk()
{
    write_gathered();
    m_file->sync();
}

void RecordFile::close()
{
    write_gathered();
    m_file->close();
}

std::unique_ptr<RecordFile> open_user_file(platform::Files& files, std::string_view name)
{
    return std::make_unique<RecordFile>(files.open(name, platform::OpenMode::ReadOnly), WritePolicy::Through);
}

void copy_rest(platform::File& from, std::uint64_t from_offset, platform::File& to, std::uint64_t to_offset)
{
    std::vector<std::uint8_t> block(copy_block_bytes);
    for (;;) {
        auto got = from.read_at(from_offset, block);
        if (got > 0)
            to.write_at(to_offset, std::span<const std::uint8_t>(block.data(), got));
        // read_at gives fewer bytes than asked for only at the end of the file.
        if (got < block.size())
            return;
        from_offset += got;
        to_offset += got;
    }
}

}
