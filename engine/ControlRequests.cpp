// The copy engine's control requests and messages: the page's pause, resume and stop taken
// at the loop's checks, the worker's safe points, and the notifications with the progress
// of the sector maps.
#include "engine/CloneDiskCore.h"
#include "engine/WorkerThread.h"

void CCloneDiskCore::SetWorkerThread(CWorkerThread* worker)
{
    m_worker = worker;
}

void CCloneDiskCore::ReportProgress()
{
    if (SourceSectorsPerCell != 0) {
        const uint64_t cell = CurrentSector / SourceSectorsPerCell;
        if (cell > LastSourceCell) {
            const auto newCell = static_cast<uint32_t>(cell);
            NotifyProgress(WM_SOURCE_PROGRESS, newCell, newCell - LastSourceCell);
            LastSourceCell = newCell;
        }
    }
    if (JobMode != kJobSurfaceScan && DestinationSectorsPerCell != 0) {
        const uint64_t cell = CurrentSector / DestinationSectorsPerCell;
        if (cell > LastDestinationCell) {
            const auto newCell = static_cast<uint32_t>(cell);
            NotifyProgress(WM_DESTINATION_PROGRESS, newCell, newCell - LastDestinationCell);
            LastDestinationCell = newCell;
        }
    }
}

bool CCloneDiskCore::CheckControlRequests()
{
    SafePoint();
    if (PauseRequested)
        SuspendForPause();
    if (ResumeNoticePending) {
        Notify(WM_JOB_RESUMED, CurrentSector);
        ResumeNoticePending = 0;
    }
    if (StopRequested && !ResumeNoticePending) {
        StopRequested = 0;
        // What was copied before the stop is kept: make sure it is on the destination.
        FlushDestination(CurrentSector);
        Notify(WM_JOB_ABORTED, CurrentSector);
        return true;
    }
    return false;
}

void CCloneDiskCore::SuspendForPause()
{
    // The suspension is armed before the page hears of the pause: a Resume the page sends as
    // soon as it has handled WM_JOB_PAUSED then finds the suspension and is not lost.
    const bool suspend = ThreadRunning.exchange(0) != 0;
    CWorkerThread* worker = m_worker.load();
    if (suspend && worker)
        worker->SuspendAtNextSafePoint();
    m_receiver.Send(WM_JOB_PAUSED, SectorHigh(CurrentSector), SectorLow(CurrentSector));
    PauseRequested = 0;
    SafePoint();  // the worker stops here until resumed; on the page's thread this does nothing
}

void CCloneDiskCore::Notify(uint32_t message, uint64_t sector)
{
    m_receiver.Send(message, SectorHigh(sector), SectorLow(sector));
    SafePoint();
}

void CCloneDiskCore::NotifyProgress(uint32_t message, uint32_t cell, uint32_t cellsPassed)
{
    m_receiver.Send(message, cell, cellsPassed);
    SafePoint();
}

void CCloneDiskCore::SafePoint()
{
    if (CWorkerThread* worker = m_worker.load())
        worker->SafePoint();
}
