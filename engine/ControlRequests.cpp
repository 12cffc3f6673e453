// SPDX-License-Identifier: GPL-3.0-or-later
// The copy engine's control requests and messages: the worker that runs the engine, the
// page's pause, resume and stop taken at the loop's checks, the worker's safe points, and
// the notifications with the progress of the sector maps.
#include "engine/CloneDiskCore.h"

#include <memory>

std::unique_ptr<CWorkerThread> CreateEngineWorker(CCloneDiskCore& engine)
{
    auto worker = std::make_unique<CWorkerThread>([&engine] { engine.Run(); });
    engine.SetWorkerThread(worker.get());
    return worker;
}

#include <chrono>
#include <thread>

namespace {

// How often the page's thread looks whether the worker has stopped.
constexpr auto kParkPollInterval = std::chrono::milliseconds(1);

}  // namespace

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
        SaveMap(AreaStatus::Untried);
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

// The page's thread is about to touch the devices or records the worker uses. Suspending the
// worker from outside only arms the suspension: the worker may still be inside a block or a
// batch (holding the destination handle) or blocked in a notification. So the suspension is
// armed here, on top of any the page holds, and this waits until the worker has stopped at a
// safe point, delivering its notifications meanwhile (the receiver may be the very thread
// that waits). Returns whether a suspension was armed, for UnparkWorker.
bool CCloneDiskCore::ParkWorker()
{
    CWorkerThread* worker = m_worker.load();
    if (!worker || worker->IsCurrentThread() || worker->HasEnded())
        return false;
    worker->SuspendAtNextSafePoint();
    while (!worker->IsParked() && !worker->HasEnded()) {
        m_receiver.ServeWhileWaiting();
        std::this_thread::sleep_for(kParkPollInterval);
    }
    return true;
}

void CCloneDiskCore::UnparkWorker(bool armed)
{
    if (CWorkerThread* worker = m_worker.load(); armed && worker)
        worker->Resume();
}

bool CCloneDiskCore::RequestPark()
{
    if (m_parkRequested)
        return true;
    CWorkerThread* worker = m_worker.load();
    if (!worker || worker->IsCurrentThread() || worker->HasEnded())
        return false;
    worker->SuspendAtNextSafePoint();
    m_parkRequested = true;
    return true;
}

bool CCloneDiskCore::WorkerParked() const
{
    const CWorkerThread* worker = m_worker.load();
    return !worker || worker->IsParked() || worker->HasEnded();
}

void CCloneDiskCore::ReleasePark()
{
    if (!m_parkRequested)
        return;
    m_parkRequested = false;
    UnparkWorker(true);
}

void CCloneDiskCore::SafePoint()
{
    if (CWorkerThread* worker = m_worker.load())
        worker->SafePoint();
}
