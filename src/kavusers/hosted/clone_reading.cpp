// What the core does only where files share blocks (target_traits.hpp):
// the hosted systems build it, DOS does not.
#include "kavusers/record.hpp"

#include <algorithm>
#include <memory>

namespace kavusers {
namespace {

// Gives the copy's content while reading most of it from the original: each read takes the
// original's bytes, then lays the listed changed records over them from the copy. The original is
// not owned, so it must outlive this object, and its unlisted records must stay equal to the
// copy's.
class ReadMostlyFromOriginal final : public platform::File {
public:
    ReadMostlyFromOriginal(
        std::unique_ptr<platform::File> copy, platform::File& original, std::unique_ptr<ChangedRecords> changed)
        : m_copy(std::move(copy))
        , m_original(original)
        , m_changed(std::move(changed))
    {
    }

    platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        auto got = TRY(m_original.read_at(offset, buffer));
        auto end = offset + got;
        // The list must be ascending, for the binary search and for the loop's early end. Records
        // count from 1, so an offset at the start of record 3 divides to 2 and the search gives
        // the first listed number above 2.
        auto numbers = m_changed->listed();
        // The first changed record that ends after `offset`.
        auto n = std::upper_bound(numbers.begin(), numbers.end(), offset / record_size);
        for (; n != numbers.end() && (*n - 1) * record_size < end; ++n) {
            // A read may start or end inside a record, so only the overlap is fetched: of 10 bytes
            // that begin 4 before the end of record 2, a changed record 2 replaces 4 and a changed
            // record 3 the other 6.
            auto from = std::max((*n - 1) * record_size, offset);
            auto to = std::min(*n * record_size, end);
            auto part = buffer.subspan(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from));
            // A short read must fail, or the original's old bytes would pass for the changed
            // record.
            if (TRY(m_copy->read_at(from, part)) != part.size())
                return platform::failure_of(platform::ErrorNumber::DeviceIo, "read", m_copy->name(),
                    "shorter than the file it was cloned from");
        }
        return got;
    }
    platform::Result<void> write_at(std::uint64_t, std::span<const std::uint8_t>) override
    {
        return platform::write_refused("write", m_copy->name());
    }
    platform::Result<void> sync() override { return m_copy->sync(); }
    platform::Result<void> close() override { return m_copy->close(); }
    bool writable() const override { return false; }
    std::string_view name() const override { return m_copy->name(); }
    platform::Result<platform::FileAccess> access() override { return m_copy->access(); }
    platform::Result<platform::FileStatus> status() override { return m_copy->status(); }
    platform::Result<platform::DataExtent> data_extent(std::uint64_t offset) override
    {
        return m_copy->data_extent(offset);
    }

private:
    std::unique_ptr<platform::File> m_copy;
    platform::File& m_original;
    std::unique_ptr<ChangedRecords> m_changed;
};

}

std::unique_ptr<platform::File> read_mostly_from(
    std::unique_ptr<platform::File> copy, platform::File& original, std::unique_ptr<ChangedRecords> changed)
{
    return std::make_unique<ReadMostlyFromOriginal>(std::move(copy), original, std::move(changed));
}

}
