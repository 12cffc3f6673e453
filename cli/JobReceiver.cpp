// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/JobReceiver.h"

#include "engine/CloneDiskCore.h"
#include "job/EngineMessages.h"
#include "platform/MessageBox.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

#include <algorithm>

namespace {

// Least time between two redraws that are not forced.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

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

// The job is kept by reference and must outlive the receiver. For a surface scan the log gets a
// null destination.
CCliJobReceiver::CCliJobReceiver(const PreparedJob& job, const CJobLogFile& log, CConsole& console)
    : m_job(job), m_log(log, job.mode, *job.source, job.destination.get()), m_console(console)
{
}

void CCliJobReceiver::Send(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    // A message without a row in the table is dropped before the lock is taken, neither logged nor
    // counted.
    const EngineMessageRow* row = FindEngineMessage(message);
    if (!row)
        return;
    // Held until the message is fully handled, the lost-drive handler included. The mutex is not
    // recursive, so that handler must not call Send itself; CCliDriveWait::DriveLost only sets a
    // flag.
    std::lock_guard<std::mutex> sending(m_sending);
    if (row->event == EngineEvent::JobStarted)
        m_started = m_lastProgress = std::chrono::steady_clock::now();
    // A log file that cannot be written has shown its box; the job goes on.
    if (const auto entry = m_log.Record(message, wParam, lParam))
        m_console.EventLine(CJobLogFile::EntryLine(*entry));
    switch (row->event) {
    case EngineEvent::SourceProgress: ShowProgress(false); break;
    case EngineEvent::BadSector:
        ++m_badSectors;
        // Forced, so the new count shows at once even if the line was drawn a moment ago.
        ShowProgress(true);
        break;
    case EngineEvent::WriteError: ++m_writeErrors; break;
    case EngineEvent::VerifyError: ++m_verifyErrors; break;
    case EngineEvent::MapWriteError: ++m_mapErrors; break;
    case EngineEvent::SourceLost:
    case EngineEvent::DestinationLost:
        m_driveLost = true;
        if (m_onDriveLost)
            m_onDriveLost(row->event == EngineEvent::SourceLost);
        break;
    case EngineEvent::JobAborted: m_aborted = true; break;
    case EngineEvent::JobFinished:
        // Set before the last redraw, because ShowProgress then shows the whole total as done.
        m_finished = true;
        ShowProgress(true);
        ShowCompletion();
        break;
    default: break;
    }
}

void CCliJobReceiver::ShowProgress(bool force)
{
    // The engine is built with this receiver before Attach is called, so a message sent during its
    // construction finds no engine and draws nothing.
    if (!m_engine)
        return;
    const auto now = std::chrono::steady_clock::now();
    // With progress messages 50 ms apart, those at 50, 100 and 150 ms after a redraw return here
    // and the one at 200 ms draws.
    if (!force && now - m_lastProgress < kProgressInterval)
        return;
    m_lastProgress = now;
    // A negative total counts as 0, as the conversion to unsigned would turn it into a huge
    // number.
    const auto total = static_cast<uint64_t>(m_engine->SourceTotalSectors > 0 ? m_engine->SourceTotalSectors : 0);
    // Capped at the total: a current sector of 1003 in a range of 1000 shows as 1000.
    const uint64_t done = m_finished ? total : std::min(m_engine->CurrentSector, total);
    const double elapsed = std::chrono::duration<double>(now - m_started).count();
    m_console.Progress(ProgressText(done, total, m_engine->SectorSize, elapsed, m_badSectors));
}

// Puts the name of the job's kind in front of the shared "completed" text, so one string serves
// all four kinds.
void CCliJobReceiver::ShowCompletion()
{
    const std::string text = LoadString(CompletionNameId(m_job.mode)) + " " + LoadString(StringId::kProcessCompleted);
    platform::ShowMessage(LoadString(StringId::kInformation), text, platform::MsgIcon::Information);
}
