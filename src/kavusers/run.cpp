/*
 * Keeps the open files of a run, collects its reports, and puts new files in the place of old ones
 * without overwriting what another program wrote. A file made by create_temporary is listed for
 * removal at once and stays listed until a replace moves it into place or its name turns out to
 * stand for another file. check_unchanged and replace_checked compare against a status taken
 * earlier by the caller, and both fail with the same message, which names the command to run
 * again.
 */
#include "kavusers/run.hpp"

#include "kavusers/names.hpp"
#include "kavusers/text.hpp"
#include "platform/out_of_line.hpp"

#include <utility>

namespace kavusers {

Run::Run(platform::Platform& platform, Upkeep upkeep)
    : m_platform(platform)
    , m_console(platform.terminal, upkeep)
{
}

Run::~Run() = default;

OpenFiles::~OpenFiles() = default;

RecordFile& OpenFiles::keep(std::unique_ptr<RecordFile> file)
{
    // The lowest free slot is filled, so slot order is not always age: keep A, keep B, take A,
    // keep C puts C in slot 0, closed before B. With both slots full the file in slot 1 would be
    // destroyed, so take one back first.
    auto& slot = m_records[0] ? m_records[1] : m_records[0];
    slot = std::move(file);
    return *slot;
}

platform::TextReader& OpenFiles::keep(std::unique_ptr<platform::TextReader> file)
{
    m_list = std::move(file);
    return *m_list;
}

platform::TextWriter& OpenFiles::keep(std::unique_ptr<platform::TextWriter> file)
{
    m_export = std::move(file);
    return *m_export;
}

std::unique_ptr<RecordFile> OpenFiles::take(RecordFile& file)
{
    for (auto& slot : m_records) {
        if (slot.get() == &file)
            return std::move(slot);
    }
    return nullptr;
}

platform::Result<void> OpenFiles::close_all()
{
    platform::Result<void> first;
    auto close_one = [&](auto& file) {
        if (!file)
            return;
        // Moving the file out empties its slot before the close, so a second close_all finds
        // nothing to close even if this one failed.
        auto closing = std::move(file);
        auto closed = closing->close();
        if (closed.failed() && !first.failed())
            first = std::move(closed);
    };
    close_one(m_records[0]);
    close_one(m_export);
    close_one(m_list);
    close_one(m_records[1]);
    return first;
}

void OpenFiles::discard_all()
{
    m_records[0].reset();
    m_export.reset();
    m_list.reset();
    m_records[1].reset();
}

void RunOutcome::report(ReportKind kind, std::string_view subject, std::string_view reason)
{
    // Each kind given once at most, and only one the system can give, for
    // which alone there is room: the room is never short.
    if (reported(kind) || !can_give(kind))
        return;
    // The bit is the kind's position: CutShortRecord is 2, so it sets 4.
    m_kinds_given |= bit_of(kind);
    m_reports[m_report_count++] = Report(subject, reason);
}

platform::Result<std::unique_ptr<platform::File>> Run::create_temporary(
    std::string_view name, platform::File& like, std::uint32_t permission_bits)
{
    // Opened for the owner alone, so nobody else can read it before the access of `like` is
    // applied.
    auto file = TRY(files().open(name, platform::OpenMode::CreateExclusive, 0600));
    // Listed only after the exclusive create succeeded; a file already there under this name is
    // never listed by this call.
    m_temporaries.add(name);
    if constexpr (platform::files_have_owners) {
        auto access = TRY(like.access());
        // The mask drops the special bits: 04755 becomes 0755.
        auto not_given = TRY(file->take_access(access, permission_bits & 0777));
        if (!not_given.empty() && !reported(ReportKind::NewFileAccess))
            report(ReportKind::NewFileAccess, user_file_name, not_given);
    }
    return file;
}

namespace {

KAVUSERS_OUT_OF_LINE platform::Failure changed_by_others(std::string_view name, Run::Again again)
{
    // Whole texts: a failure keeps only a view of its reason.
    return platform::Failure::about(name,
        again == Run::Again::Read ? "was changed by another program during the run and was not replaced; run READ again"
                                  : "was changed by another program during the run and was not replaced; run UPDATE again");
}

}

platform::Result<void> Run::check_unchanged(
    std::string_view name, const platform::FileStatus& before, Again again, Made made)
{
    auto now = TRY(files().status(name));
    if (made == Made::ByThisRun ? platform::same_identity(before, now) : platform::same_file(before, now))
        return {};
    // Whatever took the name of the run's file is not the run's to remove.
    if (made == Made::ByThisRun)
        m_temporaries.forget(name);
    return changed_by_others(name, again);
}

platform::Result<void> Run::replace_checked(std::string_view from, const platform::FileStatus& made,
    std::string_view name, const platform::FileStatus& before, Again again)
{
    using platform::Replaced;
    auto replaced = TRY(files().replace(from, made, name, before));
    // In its place `from` is no longer the run's to remove, and neither is
    // what took its name instead.
    if (replaced != Replaced::NotTheFileChecked)
        m_temporaries.forget(from);
    // On NotTheFileChecked `from` is still listed, so it is removed at the end.
    if (replaced == Replaced::NotTheFileChecked || replaced == Replaced::NotTheFileMade
        || replaced == Replaced::TakenByOthers)
        return changed_by_others(replaced == Replaced::NotTheFileMade ? from : name, again);
    if constexpr (platform::replace_may_leave_old_file) {
        // `from` now names the old file.
        if (replaced == Replaced::OldFileLeft)
            report(reported(ReportKind::OldFileLeft) ? ReportKind::OldFileLeftAgain : ReportKind::OldFileLeft, from,
                "holds the file it replaced, which could not be removed; the next run removes it");
    }
    return {};
}

}
