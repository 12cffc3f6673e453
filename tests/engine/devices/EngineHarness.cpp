// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/engine/devices/EngineHarness.h"

#include <thread>

#include "platform/DrivePaths.h"

namespace mwtest {

// The harness turns plain numbers into job records, keeps every notification the engine sends, and
// runs a job on its worker thread. The worker calls Send while the test thread reads the list
// through Count, Sectors and WaitFor, so a mutex guards it. JobRun starts the worker when
// constructed. A test then either waits for the end or lets the destructor force it, which needs
// the engine to outlive the JobRun.
PHYSIACALMEDIA DriveRecord(int driveNumber, uint64_t sizeBytes, uint32_t sectorSize, int32_t jobMode)
{
    PHYSIACALMEDIA record;
    record.DriveName = platform::DrivePath(driveNumber);
    record.DriveNumber = driveNumber;
    record.Size = std::to_string(sizeBytes);
    record.BytesPerSector = std::to_string(sectorSize);
    record.TotalSectors = std::to_string(sizeBytes / sectorSize);
    record.MediaType = "Fixed hard disk media";
    record.JobMode = jobMode;
    return record;
}

void RecordingReceiver::Send(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    const Notification notification{message, wParam, lParam};
    {
        // The lock ends before the hook runs, so a hook may call Count or Sectors without a
        // deadlock, and it finds its own notification already recorded.
        std::lock_guard lock(m_mutex);
        m_notifications.push_back(notification);
    }
    m_sent.notify_all();
    if (m_hook)
        m_hook(notification);
}

size_t RecordingReceiver::Count(uint32_t message) const
{
    std::lock_guard lock(m_mutex);
    size_t count = 0;
    for (const Notification& n : m_notifications)
        count += n.message == message;
    return count;
}

std::vector<uint64_t> RecordingReceiver::Sectors(uint32_t message) const
{
    std::lock_guard lock(m_mutex);
    std::vector<uint64_t> sectors;
    for (const Notification& n : m_notifications) {
        if (n.message == message)
            sectors.push_back(n.Sector());
    }
    return sectors;
}

bool RecordingReceiver::WaitFor(uint32_t message, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The list is searched before the first wait, so a message sent earlier returns at once.
    return m_sent.wait_for(lock, timeout, [&] {
        for (const Notification& n : m_notifications) {
            if (n.message == message)
                return true;
        }
        return false;
    });
}

JobRun::JobRun(CCloneDiskCore& engine) : m_engine(engine), m_worker(CreateEngineWorker(engine))
{
    // As the progress page does: the worker counts as running from its first resume.
    m_engine.ThreadRunning = 1;
    m_worker->Resume();
}

JobRun::~JobRun()
{
    if (!m_worker->HasEnded()) {
        // Both requests are set before the waits are released, so a worker that wakes from a lost
        // drive finds them instead of carrying on with the job.
        m_engine.AbortRequested = 1;
        m_engine.StopRequested = 1;
        m_engine.SourceWaiting = 0;
        m_engine.DestinationWaiting = 0;
        while (!m_worker->HasEnded()) {
            m_worker->Resume();  // a paused worker must be able to see the requests
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    m_worker->Join();
}

bool JobRun::WaitForEnd(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_worker->HasEnded()) {
        // A timeout returns without joining and leaves the job running; the destructor then makes
        // it give up.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The destructor joins again after this, so Join has to accept a second call.
    m_worker->Join();
    return true;
}

}  // namespace mwtest
