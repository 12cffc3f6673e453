// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Running copy jobs of the engine on real devices: job records built like the set-up pages
// build them, a receiver that records every notification, and a job run on the engine's own
// worker thread that is always ended and joined, also when a test fails.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CloneDiskCore.h"
#include "engine/Notifications.h"
#include "engine/WorkerThread.h"
#include "inventory/PhysicalMedia.h"
#include "tests/support/common/RecordingMessageBox.h"

namespace mwtest {

// A drive record as the drive inventory fills it, with the job mode set.
PHYSIACALMEDIA DriveRecord(int driveNumber, uint64_t sizeBytes, uint32_t sectorSize, int32_t jobMode);

struct Notification {
    uint32_t message;
    uint32_t wParam;
    uint32_t lParam;
    uint64_t Sector() const { return JoinSector(wParam, lParam); }
};

// Records every notification; an optional hook runs on the worker inside Send, as a
// progress page handler would.
class RecordingReceiver final : public IEngineReceiver {
public:
    using Hook = std::function<void(const Notification&)>;

    // Set before the job starts.
    void SetHook(Hook hook) { m_hook = std::move(hook); }
    void Send(uint32_t message, uint32_t wParam, uint32_t lParam) override;

    size_t Count(uint32_t message) const;
    std::vector<uint64_t> Sectors(uint32_t message) const;
    // Waits until `message` has been sent at least once.
    bool WaitFor(uint32_t message, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_sent;
    std::vector<Notification> m_notifications;
    Hook m_hook;
};

// Runs the engine's job on its worker thread from construction on. The destructor makes a
// job that is still running give up (abort and stop requests, waits released) and joins it.
class JobRun {
public:
    explicit JobRun(CCloneDiskCore& engine);
    ~JobRun();
    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;

    // Whether the worker's Run has returned within the time.
    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    CCloneDiskCore& m_engine;
    std::unique_ptr<CWorkerThread> m_worker;
};

}  // namespace mwtest
