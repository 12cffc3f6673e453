/*
 * Runs an engine job for a test and records what the engine reports meanwhile. JobRun starts a
 * worker on the engine it is given, waits for its end by polling, and on destruction asks a worker
 * that has not ended to stop before it joins it. RecordingReceiver stores the notifications under
 * a mutex and wakes the waiters, so one thread can wait for a message while another sends it.
 */
#include "tests/realdisk/EngineHarness.h"

#include <thread>

#include "platform/DrivePaths.h"

namespace mwtest {

PHYSIACALMEDIA DriveRecord(int driveNumber, uint64_t sizeBytes, uint32_t sectorSize, int32_t jobMode)
{
    PHYSIACALMEDIA record;
    record.DriveName = platform::DrivePath(driveNumber);
    record.DriveNumber = driveNumber;
    record.Size = std::to_string(sizeBytes);
    record.BytesPerSector = std::to_string(sectorSize);
    // Whole sectors only: 1000 bytes at 512 per sector give 1. The sector size must not be 0, as
    // it is the divisor.
    record.TotalSectors = std::to_string(sizeBytes / sectorSize);
    record.MediaType = "Fixed hard disk media";
    record.JobMode = jobMode;
    return record;
}

void RecordingReceiver::Send(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    const Notification notification{message, wParam, lParam};
    {
        std::lock_guard lock(mutex_);
        notifications_.push_back(notification);
    }
    sent_.notify_all();
    // The hook runs after the lock is released, so it can call Count or Sectors, which take the
    // same mutex, without a deadlock.
    if (hook_)
        hook_(notification);
}

size_t RecordingReceiver::Count(uint32_t message) const
{
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const Notification& n : notifications_)
        count += n.message == message;
    return count;
}

std::vector<uint64_t> RecordingReceiver::Sectors(uint32_t message) const
{
    std::lock_guard lock(mutex_);
    std::vector<uint64_t> sectors;
    for (const Notification& n : notifications_) {
        if (n.message == message)
            sectors.push_back(n.Sector());
    }
    return sectors;
}

bool RecordingReceiver::WaitFor(uint32_t message, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so a message recorded before this call counts
    // as well.
    return sent_.wait_for(lock, timeout, [&] {
        for (const Notification& n : notifications_) {
            if (n.message == message)
                return true;
        }
        return false;
    });
}

JobRun::JobRun(CCloneDiskCore& engine) : engine_(engine), worker_(CreateEngineWorker(engine))
{
    // As the progress page does: the worker counts as running from its first resume.
    engine_.ThreadRunning = 1;
    worker_->Resume();
}

JobRun::~JobRun()
{
    if (!worker_->HasEnded()) {
        engine_.AbortRequested = 1;
        engine_.StopRequested = 1;
        engine_.SourceWaiting = 0;
        engine_.DestinationWaiting = 0;
        // One resume may not be enough, as the worker can pause again before it sees the requests,
        // so it is resumed every 10 ms until it has ended.
        while (!worker_->HasEnded()) {
            worker_->Resume();  // a paused worker must be able to see the requests
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    worker_->Join();
}

bool JobRun::WaitForEnd(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!worker_->HasEnded()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker_->Join();
    return true;
}

}  // namespace mwtest
