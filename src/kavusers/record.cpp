#include "kavusers/record.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kavusers {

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

platform::Result<std::size_t> RecordFile::read_record(RecordNumber n, UserRecord& record)
{
    auto view = TRY(read_in_place(n));
    std::memcpy(record.bytes.data(), view.data(), record_size);
    return held_bytes(n);
}

std::size_t RecordFile::held_bytes(RecordNumber n) const
{
    if (buffered(n))
        return record_size;
    // What follows the whole records in the buffer: the part of a record
    // that the end of the file cuts short, or nothing.
    if (n - m_buffered_first == m_buffered_records)
        return m_read_length - m_buffered_records * record_size;
    return 0;
}

platform::Result<RecordView> RecordFile::read_into_buffer(RecordNumber n)
{
    // A short buffer means the file ended inside it; a record beyond that end
    // is read again in case the file has grown since.
    std::uint64_t offset = (n - 1) * record_size;
    TRY(m_gathered.write_out());
    m_place.before_change();
    // Nothing counts as buffered until the read has succeeded.
    m_read_length = 0;
    m_buffered_records = 0;
    m_buffered_first = n;
    m_read_length = TRY(m_file->read_at(offset, m_read_buffer));
    m_buffered_records = m_read_length / record_size;
    if (m_buffered_records > 0)
        return RecordView(m_read_buffer.data(), &m_place);
    // Cut short by the end of the file: the missing bytes read as 0.
    std::size_t have = m_read_length;
    if (have > 0)
        std::memcpy(m_short_record.bytes.data(), m_read_buffer.data(), have);
    std::fill(m_short_record.bytes.begin() + static_cast<std::ptrdiff_t>(have), m_short_record.bytes.end(), 0);
    return RecordView(m_short_record.bytes.data(), &m_place);
}

platform::Result<void> RecordFile::write_record(RecordNumber n, RecordView record, std::size_t length)
{
    length = std::min(length, record_size);
    std::uint64_t offset = (n - 1) * record_size;
    std::span<const std::uint8_t> bytes(record.data(), length);
    if (m_policy == WritePolicy::Gathered) {
        TRY(m_gathered.place_at(offset));
        m_gathered.append(bytes);
        // Room for one more whole record, always.
        if (m_gathered.room() < record_size)
            TRY(m_gathered.write_out());
    } else {
        TRY(m_file->write_at(offset, bytes));
    }
    // Keep the read buffer true to the file: a whole record inside it is
    // copied in; anything else that overlaps it (a short last record growing)
    // drops it.
    if (length == record_size && buffered(n)) {
        auto* at = m_read_buffer.data() + static_cast<std::size_t>(n - m_buffered_first) * record_size;
        if (at != record.data()) {
            m_place.before_change();
            std::memcpy(at, record.data(), record_size);
        }
    } else {
        forget_read(n, 1);
    }
    return {};
}

void RecordFile::forget_read(RecordNumber first, std::size_t count)
{
    // The buffer's records and the part of one after them.
    if (m_read_length != 0 && first <= m_buffered_first + m_buffered_records && first + count > m_buffered_first) {
        m_read_length = 0;
        m_buffered_records = 0;
    }
}

platform::Result<void> RecordFile::write_records(RecordNumber first, std::span<const std::uint8_t> bytes)
{
    std::uint64_t offset = (first - 1) * record_size;
    forget_read(first, bytes.size() / record_size);
    if (m_policy == WritePolicy::Gathered && bytes.size() < buffer_bytes / 4) {
        // A short run joins the gathered records.
        for (std::size_t at = 0; at < bytes.size(); at += record_size)
            TRY(write_record(first++, RecordView(bytes.data() + at)));
        return {};
    }
    // Whatever is gathered goes first, so that the file is written in order.
    TRY(m_gathered.write_out());
    TRY(m_file->write_at(offset, bytes));
    if (m_policy == WritePolicy::Gathered)
        m_file->start_write_out(offset, bytes.size());
    return {};
}

platform::Result<void> RecordCopier::flush()
{
    if (!copies_runs || m_count == 0)
        return {};
    auto count = m_count;
    m_count = 0;
    return m_to.write_records(m_to_first, m_from.buffered_records(m_from_first, count));
}

platform::Result<void> RecordFile::flush_to_disk()
{
    TRY(m_gathered.write_out());
    return m_file->sync();
}

platform::Result<std::unique_ptr<platform::File>> RecordFile::release()
{
    TRY(m_gathered.write_out());
    return std::move(m_file);
}

platform::Result<void> RecordFile::close()
{
    TRY(m_gathered.write_out());
    return m_file->close();
}

platform::Result<std::unique_ptr<RecordFile>> open_user_file(
    platform::Files& files, std::string_view name, platform::OpenMode mode)
{
    auto file = TRY(files.open(name, mode));
    return std::make_unique<RecordFile>(std::move(file), WritePolicy::Through);
}

platform::Result<void> copy_rest(platform::File& from, std::uint64_t from_offset, platform::File& to,
    std::uint64_t to_offset, const platform::Interrupts& stop)
{
    auto block_memory = std::make_unique_for_overwrite<std::uint8_t[]>(platform::copy_block_bytes);
    std::span<std::uint8_t> block(block_memory.get(), platform::copy_block_bytes);
    for (;;) {
        if (stop.requested())
            return platform::Failure::interruption();
        platform::DataExtent extent { from_offset, UINT64_MAX };
        if constexpr (platform::files_may_have_holes) {
            extent = TRY(from.data_extent(from_offset));
            std::uint64_t skipped = 0;
            if (extent.start > from_offset) {
                skipped = extent.start - from_offset;
                from_offset += skipped;
                to_offset += skipped;
            }
            if (extent.start >= extent.end) {
                // Nothing stored up to the end: one zero byte there makes the
                // copy as long as the file.
                if (skipped > 0) {
                    constexpr std::uint8_t zero = 0;
                    TRY(to.write_at(to_offset - 1, std::span<const std::uint8_t>(&zero, 1)));
                }
                return {};
            }
        }
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), extent.end - from_offset));
        auto got = TRY(from.read_at(from_offset, block.first(wanted)));
        if (got > 0) {
            TRY(to.write_at(to_offset, std::span<const std::uint8_t>(block.data(), got)));
            // Every copy is flushed before it is used.
            to.start_write_out(to_offset, got);
        }
        // read_at gives fewer bytes than asked for only at the end of the file.
        if (got < wanted)
            return {};
        from_offset += got;
        to_offset += got;
    }
}

}
