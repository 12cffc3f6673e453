#include "cli/JobReceiver.h"

#include "engine/CloneDiskCore.h"
#include "job/LogInformation.h"
#include "platform/MessageBox.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

#include <algorithm>

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(200);

constexpr const char* kWaitingForDrive =
    "The drive is gone; the job waits for it. Press Ctrl-C to give up.";

int CompletionNameId(int32_t mode)
{
    switch (mode) {
    case kJobClone: return StringId::kJobCloning;
    case kJobCreateImage: return StringId::kJobImaging;
    case kJobRestoreImage: return StringId::kJobImageRestoration;
    default: return StringId::kJobSurfaceScan;
    }
}

}  // namespace

CCliJobReceiver::CCliJobReceiver(const PreparedJob& job, const CJobLogFile& log, CConsole& console)
    : m_job(job), m_log(log), m_console(console)
{
}

void CCliJobReceiver::Send(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    if (message == WM_JOB_STARTED) {
        m_started = m_lastProgress = std::chrono::steady_clock::now();
        // A log file that cannot be written has shown its box; the job goes on.
        m_log.WriteHeader(m_job.mode, *m_job.source, m_job.destination.get());
    }
    if (const auto entry = MakeLogEntry(message, wParam, lParam)) {
        m_log.AppendEntry(*entry);
        m_console.EventLine(CJobLogFile::EntryLine(*entry));
    }
    switch (message) {
    case WM_SOURCE_PROGRESS: ShowProgress(false); break;
    case WM_BAD_SECTOR:
        ++m_badSectors;
        ShowProgress(true);
        break;
    case WM_WRITE_ERROR: ++m_writeErrors; break;
    case WM_VERIFY_ERROR: ++m_verifyErrors; break;
    case WM_SOURCE_LOST:
    case WM_DESTINATION_LOST:
        m_driveLost = true;
        m_console.Note(kWaitingForDrive);
        break;
    case WM_JOB_ABORTED: m_aborted = true; break;
    case WM_JOB_FINISHED:
        m_finished = true;
        ShowProgress(true);
        ShowCompletion();
        break;
    default: break;
    }
}

void CCliJobReceiver::ShowProgress(bool force)
{
    if (!m_engine)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastProgress < kProgressInterval)
        return;
    m_lastProgress = now;
    const auto total = static_cast<uint64_t>(m_engine->SourceTotalSectors > 0 ? m_engine->SourceTotalSectors : 0);
    const uint64_t done = m_finished ? total : std::min(m_engine->CurrentSector, total);
    const double elapsed = std::chrono::duration<double>(now - m_started).count();
    m_console.Progress(ProgressText(done, total, m_engine->SectorSize, elapsed, m_badSectors));
}

void CCliJobReceiver::ShowCompletion()
{
    const std::string text = LoadString(CompletionNameId(m_job.mode)) + " " + LoadString(StringId::kProcessCompleted);
    platform::ShowMessage(LoadString(StringId::kInformation), text, platform::MsgIcon::Information);
}
