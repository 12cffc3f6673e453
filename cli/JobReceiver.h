// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line's receiver of the engine's notifications. Each message is handled on the
// spot, on the worker thread, while the engine waits (so engine fields may be read): log
// events go to the two job log files and to stdout, progress redraws the live line, and the
// outcome of the job is kept for the exit status.
#include "cli/Console.h"
#include "cli/JobSetup.h"
#include "engine/Notifications.h"
#include "job/JobLog.h"
#include "job/JobLogFile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

class CCloneDiskCore;

class CCliJobReceiver final : public IEngineReceiver {
public:
    CCliJobReceiver(const PreparedJob& job, const CJobLogFile& log, CConsole& console);

    // The engine whose fields the progress line reads; set before the worker starts.
    void Attach(const CCloneDiskCore& engine) { m_engine = &engine; }

    // Every message is handled here, one at a time: the worker sends them, and the main thread
    // sends the pause it causes for an unplugged drive and the end of a job it gave up.
    void Send(uint32_t message, uint32_t wParam, uint32_t lParam) override;

    // Called with each lost message (true: the source), on the worker's thread; set before
    // the worker starts.
    void SetDriveLostHandler(std::function<void(bool source)> handler) { m_onDriveLost = std::move(handler); }

    // Outcome; read by the main thread while the job runs (DriveLost) or after it ended.
    bool Finished() const { return m_finished.load(); }
    bool Aborted() const { return m_aborted.load(); }
    bool DriveLost() const { return m_driveLost.load(); }
    uint64_t BadSectors() const { return m_badSectors.load(); }
    uint64_t WriteErrors() const { return m_writeErrors.load(); }
    uint64_t VerifyErrors() const { return m_verifyErrors.load(); }
    // Writes of the map file that failed (a job error: the map says less than the copy did).
    uint64_t MapErrors() const { return m_mapErrors.load(); }

private:
    void ShowProgress(bool force);
    void ShowCompletion();

    std::mutex m_sending;
    std::function<void(bool source)> m_onDriveLost;
    const PreparedJob& m_job;
    CJobLog m_log;
    CConsole& m_console;
    const CCloneDiskCore* m_engine = nullptr;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastProgress;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_aborted{false};
    std::atomic<bool> m_driveLost{false};
    std::atomic<uint64_t> m_badSectors{0};
    std::atomic<uint64_t> m_writeErrors{0};
    std::atomic<uint64_t> m_verifyErrors{0};
    std::atomic<uint64_t> m_mapErrors{0};
};
