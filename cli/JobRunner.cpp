// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/JobRunner.h"

#include "cli/DriveWait.h"
#include "cli/ExitStatus.h"
#include "cli/JobReceiver.h"
#include "cli/StopSignal.h"
#include "engine/CloneDiskCore.h"
#include "engine/WorkerThread.h"
#include "job/JobLogFile.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace {

// Cells of the (invisible) sector maps: bounds the number of progress messages.
constexpr int64_t kProgressCells = 10000;
// How often the main thread looks at Ctrl-C and the drive wait; the worker's end wakes it at once.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

constexpr const char* kStopping = "Stopping...";
constexpr const char* kGivingUp = "Giving up on the unplugged drive...";
constexpr const char* kNoStopSignal = "Ctrl-C cannot stop this job: its handler could not be installed.";

uint32_t CellsFor(int64_t totalSectors)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(totalSectors, 0, kProgressCells));
}

int ExitStatusOf(const CCliJobReceiver& receiver, bool gaveUp)
{
    if (receiver.Finished())
        return receiver.BadSectors() == 0 && receiver.WriteErrors() == 0 && receiver.VerifyErrors() == 0 &&
                       receiver.MapErrors() == 0
                   ? kExitCompleted
                   : kExitSectorErrors;
    if (receiver.Aborted() || gaveUp)
        return kExitStopped;
    // Run ended without finishing the range and without a stop: never report success.
    return kExitSectorErrors;
}

}  // namespace

int RunJob(const PreparedJob& job, int retryCount, RescueOptions rescue, const std::string& programFolder,
           CConsole& console, platform::IDeviceIo& io)
{
    const CJobLogFile log(programFolder);
    CCliJobReceiver receiver(job, log, console);

    std::unique_ptr<CCloneDiskCore> engine;
    try {
        engine = std::make_unique<CCloneDiskCore>(*job.source, job.destination.get(), receiver, retryCount,
                                                  std::move(rescue), io);
    } catch (const std::exception&) {
        return kExitRefused;  // the engine has shown why
    }
    if (engine->IsRefused())
        return kExitRefused;
    receiver.Attach(*engine);
    engine->SetCellCounts(CellsFor(engine->SourceTotalSectors), CellsFor(engine->DestinationTotalSectors));

    if (!InstallStopSignalHandler())
        console.Note(kNoStopSignal);
    std::unique_ptr<CWorkerThread> worker = CreateEngineWorker(*engine);
    CCliDriveWait driveWait(*engine, *worker, job.mode, *job.source, job.destination.get(), console);
    receiver.SetDriveLostHandler([&driveWait](bool source) { driveWait.DriveLost(source); });
    engine->ThreadRunning = 1;
    worker->Resume();

    bool stopRequested = false;
    bool gaveUp = false;
    do {
        if (StopSignalled() && !stopRequested) {
            stopRequested = true;
            console.Note(kStopping);
            engine->StopRequested = 1;
        }
        driveWait.Poll();
        // A worker waiting for an unplugged drive polls only AbortRequested.
        if (stopRequested && (driveWait.Waiting() || receiver.DriveLost()) && !gaveUp) {
            gaveUp = true;
            console.Note(kGivingUp);
            driveWait.GiveUp();
        }
    } while (!worker->WaitForEnd(kPollInterval));
    worker->Join();
    // The run given up on ends without a word of its own: the job log and the output say so.
    if (gaveUp && !receiver.Aborted())
        receiver.Send(WM_JOB_ABORTED, SectorHigh(engine->CurrentSector), SectorLow(engine->CurrentSector));
    console.EndProgress();
    return ExitStatusOf(receiver, gaveUp);
}
