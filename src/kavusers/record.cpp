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

UserRecord::UserRecord(RecordView view)
{
    std::memcpy(bytes.data(), view.data(), record_size);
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
    auto view = read_in_place(n);
    std::memcpy(record.bytes.data(), view.data(), record_size);
    return held_bytes(n);
}

std::size_t RecordFile::held_bytes(RecordNumber n) const
{
    std::uint64_t offset = (n - 1) * record_size;
    std::uint64_t end = m_read_start + m_read_size;
    if (offset < m_read_start || offset >= end)
        return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(record_size, end - offset));
}

RecordView RecordFile::read_into_buffer(RecordNumber n)
{
    // A short buffer means the file ended inside it; a record beyond that end
    // is read again in case the file has grown since.
    std::uint64_t offset = (n - 1) * record_size;
    write_gathered();
    if (m_read_buffer.empty())
        m_read_buffer.resize(buffer_bytes);
    // Nothing counts as buffered until the read has succeeded.
    m_read_size = 0;
    m_read_start = offset;
    m_read_size = m_file->read_at(offset, m_read_buffer);
    if (record_size <= m_read_size)
        return RecordView(m_read_buffer.data());
    // Cut short by the end of the file: the missing bytes read as 0.
    std::size_t have = m_read_size;
    if (have > 0)
        std::memcpy(m_short_record.bytes.data(), m_read_buffer.data(), have);
    std::fill(m_short_record.bytes.begin() + static_cast<std::ptrdiff_t>(have), m_short_record.bytes.end(), 0);
    return m_short_record.view();
}

void RecordFile::write_record(RecordNumber n, RecordView record, std::size_t length)
{
    length = std::min(length, record_size);
    std::uint64_t offset = (n - 1) * record_size;
    std::span<const std::uint8_t> bytes(record.data(), length);
    if (m_policy == WritePolicy::Gathered) {
        if (m_write_size != 0 && m_write_start + m_write_size != offset)
            write_gathered();
        if (m_write_buffer.empty())
            m_write_buffer.resize(buffer_bytes);
        if (m_write_size == 0)
            m_write_start = offset;
        std::memcpy(m_write_buffer.data() + m_write_size, record.data(), length);
        m_write_size += length;
        // Room for one more whole record, always.
        if (m_write_size + record_size > buffer_bytes)
            write_gathered();
    } else {
        m_file->write_at(offset, bytes);
    }
    // Keep the read buffer true to the file: a whole record inside it is
    // copied in; anything else that overlaps it (a short last record growing)
    // drops it.
    if (length == record_size && buffered(n)) {
        auto* in_buffer = m_read_buffer.data() + (offset - m_read_start);
        if (in_buffer != record.data())
            std::memcpy(in_buffer, record.data(), record_size);
    } else {
        forget_read(offset, record_size);
    }
}

void RecordFile::forget_read(std::uint64_t offset, std::size_t size)
{
    if (offset < m_read_start + m_read_size && offset + size > m_read_start) {
        m_read_size = 0;
        m_read_start = 0;
    }
}

void RecordFile::write_records(RecordNumber first, std::span<const std::uint8_t> bytes)
{
    std::uint64_t offset = (first - 1) * record_size;
    forget_read(offset, bytes.size());
    if (m_policy == WritePolicy::Gathered && bytes.size() < buffer_bytes / 4) {
        // A short run joins the gathered records.
        if (m_write_size != 0 && m_write_start + m_write_size != offset)
            write_gathered();
        if (m_write_buffer.empty())
            m_write_buffer.resize(buffer_bytes);
        while (!bytes.empty()) {
            if (m_write_size == 0)
                m_write_start = offset;
            auto take = std::min(bytes.size(), buffer_bytes - m_write_size);
            std::memcpy(m_write_buffer.data() + m_write_size, bytes.data(), take);
            m_write_size += take;
            offset += take;
            bytes = bytes.subspan(take);
            if (m_write_size + record_size > buffer_bytes)
                write_gathered();
        }
        return;
    }
    // Whatever is gathered goes first, so that the file is written in order.
    write_gathered();
    m_file->write_at(offset, bytes);
    if (m_policy == WritePolicy::Gathered)
        m_file->start_write_out(offset, bytes.size());
}

void RecordCopier::flush()
{
    if (m_count == 0)
        return;
    auto count = m_count;
    m_count = 0;
    m_to.write_records(m_to_first, m_from.buffered_records(m_from_first, count));
}

void RecordFile::write_gathered()
{
    if (m_write_size == 0)
        return;
    // Drop the gathered bytes before writing: after a failure they must not be
    // written a second time by a later close.
    auto size = m_write_size;
    m_write_size = 0;
    m_file->write_at(m_write_start, std::span<const std::uint8_t>(m_write_buffer.data(), size));
    // A gathered file is flushed before it is used: its write-out can
    // start while the pass goes on.
    m_file->start_write_out(m_write_start, size);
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
        if (got > 0) {
            to.write_at(to_offset, std::span<const std::uint8_t>(block.data(), got));
            // Every copy is flushed before it is used.
            to.start_write_out(to_offset, got);
        }
        // read_at gives fewer bytes than asked for only at the end of the file.
        if (got < block.size())
            return;
        from_offset += got;
        to_offset += got;
    }
}

}
