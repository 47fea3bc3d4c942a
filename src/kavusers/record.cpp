#include "kavusers/record.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kavusers {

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

platform::Result<std::size_t> RecordFile::read_record(RecordNumber n, UserRecord& record)
{
    std::uint64_t offset = (n - 1) * record_size;
    if (offset < m_read_start || offset + record_size > m_read_start + m_read_length) {
        // A short buffer means the file ended inside it; a record beyond that
        // end is read again in case the file has grown since.
        TRY(write_gathered());
        m_read_length = 0;
        m_read_length = TRY(m_file->read_at(offset, m_read_buffer));
        m_read_start = offset;
    }
    std::size_t at = static_cast<std::size_t>(offset - m_read_start);
    std::size_t have = at < m_read_length ? std::min(record_size, m_read_length - at) : 0;
    std::memcpy(record.bytes.data(), m_read_buffer.data() + at, have);
    std::fill(record.bytes.begin() + static_cast<std::ptrdiff_t>(have), record.bytes.end(), 0);
    return have;
}

platform::Result<void> RecordFile::write_record(RecordNumber n, const UserRecord& record, std::size_t length)
{
    length = std::min(length, record_size);
    std::uint64_t offset = (n - 1) * record_size;
    std::span<const std::uint8_t> bytes(record.bytes.data(), length);
    if (m_policy == WritePolicy::Gathered) {
        if (m_write_length != 0 && m_write_start + m_write_length != offset)
            TRY(write_gathered());
        if (m_write_length == 0)
            m_write_start = offset;
        std::memcpy(m_write_buffer.data() + m_write_length, bytes.data(), length);
        m_write_length += length;
        if (m_write_length + record_size > buffer_bytes)
            TRY(write_gathered());
    } else {
        TRY(m_file->write_at(offset, bytes));
    }
    // Keep the read buffer true to the file: a whole record inside it is
    // copied in; anything else that overlaps it (a short last record growing)
    // drops it.
    if (length == record_size && offset >= m_read_start && offset + record_size <= m_read_start + m_read_length) {
        std::memcpy(m_read_buffer.data() + (offset - m_read_start), record.bytes.data(), record_size);
    } else if (offset < m_read_start + m_read_length && offset + record_size > m_read_start) {
        m_read_length = 0;
        m_read_start = 0;
    }
    return {};
}

platform::Result<void> RecordFile::write_gathered()
{
    if (m_write_length == 0)
        return {};
    // Drop the gathered bytes before writing: after a failure they must not be
    // written a second time by a later close.
    auto length = m_write_length;
    m_write_length = 0;
    return m_file->write_at(m_write_start, std::span<const std::uint8_t>(m_write_buffer.data(), length));
}

platform::Result<void> RecordFile::flush_to_disk()
{
    TRY(write_gathered());
    return m_file->sync();
}

platform::Result<void> RecordFile::close()
{
    TRY(write_gathered());
    return m_file->close();
}

platform::Result<std::unique_ptr<RecordFile>> open_user_file(platform::Files& files, std::string_view name)
{
    auto file = TRY(files.open(name, platform::OpenMode::ReadOnly));
    return std::make_unique<RecordFile>(std::move(file), WritePolicy::Through);
}

platform::Result<void> copy_rest(
    platform::File& from, std::uint64_t from_offset, platform::File& to, std::uint64_t to_offset)
{
    auto block_memory = std::make_unique_for_overwrite<std::uint8_t[]>(platform::copy_block_bytes);
    std::span<std::uint8_t> block(block_memory.get(), platform::copy_block_bytes);
    for (;;) {
        auto got = TRY(from.read_at(from_offset, block));
        if (got > 0)
            TRY(to.write_at(to_offset, std::span<const std::uint8_t>(block.data(), got)));
        // read_at gives fewer bytes than asked for only at the end of the file.
        if (got < block.size())
            return {};
        from_offset += got;
        to_offset += got;
    }
}

}
