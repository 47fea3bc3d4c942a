/*
 * Stands in for the platform's terminal, frame clock and files so that a test can script them and
 * read back what happened. The terminal keeps the states it is shown, and the clock grants frames
 * by offer number. File operations go to the real files, but most first pass through
 * FaultyFiles::before(), which logs them and may make one fail. Files opened here come back
 * wrapped, so their reads, writes, syncs and closes share that one log and fault count.
 */
#include "support/fakes.hpp"

#include <algorithm>

namespace test_support {

// Counts the offer before looking it up, so the first call is offer 1 and a listed 0 never
// matches. With {1, 3}, calls one and three return true. The list needs no order.
bool ScriptedFrameClock::frame_due()
{
    ++m_offers;
    return std::find(m_frame_offers.begin(), m_frame_offers.end(), m_offers) != m_frame_offers.end();
}

void ModelTerminal::show(const platform::ScreenState& state, platform::Frame frame)
{
    m_last = state;
    // Without a clock only the last state is kept, and frames() stays empty.
    if (m_clock)
        m_frames.push_back(state);
    if (frame == platform::Frame::Exact)
        ++m_exact_frames;
}

// The final state replaces last() but is not added to frames().
void ModelTerminal::finish(const platform::ScreenState& state)
{
    m_last = state;
    m_finished = true;
}

std::string ModelTerminal::row(int r) const
{
    std::string text;
    // Zero bytes become blanks before the trim below, so unwritten cells at the end of a row are
    // cut too.
    for (auto byte : m_last.cells.at(static_cast<std::size_t>(r - 1)))
        text += byte == 0 ? ' ' : static_cast<char>(byte);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string to_string(Op op)
{
    switch (op) {
    case Op::open:
        return "open";
    case Op::read:
        return "read";
    case Op::write:
        return "write";
    case Op::sync:
        return "sync";
    case Op::close:
        return "close";
    case Op::remove:
        return "remove";
    case Op::rename:
        return "rename";
    case Op::sync_directory:
        return "sync_directory";
    }
    return "?";
}

namespace {

// A failure keeps only a view of its operation: these are literals.
std::string_view injected_operation(Op op)
{
    switch (op) {
    case Op::open:
        return "injected open";
    case Op::read:
        return "injected read";
    case Op::write:
        return "injected write";
    case Op::sync:
        return "injected sync";
    case Op::close:
        return "injected close";
    case Op::remove:
        return "injected remove";
    case Op::rename:
        return "injected rename";
    case Op::sync_directory:
        return "injected sync_directory";
    }
    return "injected ?";
}

}

namespace {

// Asks the owner before each overridden operation; an injected failure returns early, so the real
// file is not touched. It holds the owner by reference, so the FaultyFiles must outlive the files
// it opened.
class FaultyFile final : public ForwardingFile {
public:
    FaultyFile(FaultyFiles& owner, std::unique_ptr<platform::File> real)
        : ForwardingFile(std::move(real))
        , m_owner(owner)
    {
    }

    platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        TRY(m_owner.before(Op::read, name()));
        return m_real->read_at(offset, buffer);
    }
    platform::Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        TRY(m_owner.before(Op::write, name()));
        return m_real->write_at(offset, bytes);
    }
    platform::Result<void> sync() override
    {
        TRY(m_owner.before(Op::sync, name()));
        return m_real->sync();
    }
    platform::Result<void> close() override
    {
        TRY(m_owner.before(Op::close, name()));
        return m_real->close();
    }

private:
    FaultyFiles& m_owner;
};

}

FaultyFiles::FaultyFiles()
    : m_real(platform::make_files())
{
}

FaultyFiles::FaultyFiles(Fault fault)
    : m_real(platform::make_files())
    , m_fault(std::move(fault))
{
}

platform::Result<void> FaultyFiles::before(Op op, std::string_view name)
{
    // Logged before the fault is decided, so the log also shows the operation that fails.
    log.push_back(to_string(op) + " " + std::string(name));
    if (!m_fault || fault_fired || m_fault->op != op)
        return {};
    if (!m_fault->name.empty() && m_fault->name != name)
        return {};
    // Only operations matching both kind and name are counted. With op write, nth 2 and name "A",
    // the writes A, B, A fail at the third. The fault fires once; later operations run normally.
    if (++m_seen == m_fault->nth) {
        fault_fired = true;
        return platform::failure_from_errno(m_fault->err, injected_operation(op), name);
    }
    return {};
}

platform::Result<std::unique_ptr<platform::File>> FaultyFiles::open(std::string_view name, platform::OpenMode mode,
    std::uint32_t permission_bits)
{
    TRY(before(Op::open, name));
    auto file = TRY(m_real->open(name, mode, permission_bits));
    return std::unique_ptr<platform::File>(std::make_unique<FaultyFile>(*this, std::move(file)));
}

platform::Result<void> FaultyFiles::remove(std::string_view name)
{
    TRY(before(Op::remove, name));
    return m_real->remove(name);
}

platform::Result<void> FaultyFiles::rename(std::string_view from, std::string_view to)
{
    TRY(before(Op::rename, from));
    return m_real->rename(from, to);
}

// Logged and counted as a rename of the source name; the target never appears in the log.
platform::Result<platform::Replaced> FaultyFiles::replace(std::string_view from, const platform::FileStatus& made,
    std::string_view to, const platform::FileStatus& expected)
{
    TRY(before(Op::rename, from));
    return m_real->replace(from, made, to, expected);
}

platform::Result<void> FaultyFiles::sync_directory()
{
    // A fault for this operation must leave its name empty or give ".".
    TRY(before(Op::sync_directory, "."));
    return m_real->sync_directory();
}

// Neither logged nor counted, so no fault can hit it.
platform::Result<platform::FileStatus> FaultyFiles::status(std::string_view name)
{
    return m_real->status(name);
}

// Shares the open count with open(), so either call can be the nth.
platform::Result<platform::LockedFile> FaultyFiles::open_locked(std::string_view name)
{
    TRY(before(Op::open, name));
    auto locked = TRY(m_real->open_locked(name));
    locked.file = std::make_unique<FaultyFile>(*this, std::move(locked.file));
    return locked;
}

platform::Result<void> FaultyFiles::name_new_files_like(std::string_view name)
{
    return m_real->name_new_files_like(name);
}

FakePlatform::FakePlatform(std::unique_ptr<platform::Files> files_, bool console)
    : files(files_ ? std::move(files_) : std::make_unique<FaultyFiles>())
    , keyboard(console)
{
}

}
