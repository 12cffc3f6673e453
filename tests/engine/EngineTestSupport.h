// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the engine tests: receivers that record the engine's
// notifications (one on the worker's own thread, one that hands them to a page thread as the
// progress page's message loop would), job set-up on the device double and expected marker
// bytes written out independently of the engine.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "engine/CloneDiskCore.h"
#include "engine/WorkerThread.h"
#include "engine/Notifications.h"
#include "platform/MessageBox.h"
#include "tests/support/common/RecordingMessageBox.h"
#include "tests/support/devicedouble/FakeDeviceIo.h"

namespace enginetest {

struct Message {
    uint32_t id = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    uint64_t Sector() const { return JoinSector(wParam, lParam); }
    bool operator==(const Message&) const = default;
};

std::string MessageName(uint32_t id);
// Lets test failures print "WM_BAD_SECTOR(70)".
void PrintTo(const Message& message, std::ostream* out);
// For readable failures: "WM_BAD_SECTOR(70)".
std::string Describe(const std::vector<Message>& messages);

// The message-box recorder the engine tests install.
using mwtest::RecordingMessageBox;

// Records messages sent on the caller's thread and runs an optional handler for each
// (the engine is run directly on the test's thread).
class RecordingReceiver final : public IEngineReceiver {
public:
    std::function<void(const Message&)> onMessage;

    void Send(uint32_t message, uint32_t wParam, uint32_t lParam) override
    {
        const Message m{message, wParam, lParam};
        messages.push_back(m);
        if (onMessage)
            onMessage(m);
    }
    std::vector<Message> Of(uint32_t id) const;
    std::vector<Message> messages;
};

// The progress page's side of a threaded job. The thread that constructs it is the page's
// thread: a Send from there is handled at once (as a window sending to itself), a Send from
// the worker waits until the page thread has handled it in Pump.
class PageThreadReceiver final : public IEngineReceiver {
public:
    using Handler = std::function<void(const Message&)>;

    PageThreadReceiver() : m_pageThread(std::this_thread::get_id()) {}

    void SetHandler(Handler handler) { m_handler = std::move(handler); }
    void Send(uint32_t message, uint32_t wParam, uint32_t lParam) override;
    // On the page thread: handles the message the worker waits in, if any.
    void ServeWhileWaiting() override;
    // On the page thread: handles messages until one for which `done` is true was handled
    // (true) or the timeout passed (false).
    bool PumpUntil(const std::function<bool(const Message&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool PumpUntilMessage(uint32_t id, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<Message> Messages() const;

private:
    void Handle(const Message& message);

    const std::thread::id m_pageThread;
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Message> m_pending;
    bool m_handled = false;
    std::vector<Message> m_messages;
};

// Waits up to `timeout` for `condition`.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A job on the double: a source drive 1 with a pattern, a destination drive 2 with
// another, records filled from them.
struct DriveJob {
    devicedouble::FakeDisk* source = nullptr;
    devicedouble::FakeDisk* destination = nullptr;
    PHYSIACALMEDIA sourceRecord;
    PHYSIACALMEDIA destinationRecord;
};
DriveJob MakeCloneJob(devicedouble::FakeDeviceIo& io, uint64_t sourceBytes, uint64_t destinationBytes,
                      uint32_t sourceSectorSize = 512, uint32_t destinationSectorSize = 512);
DriveJob MakeScanJob(devicedouble::FakeDeviceIo& io, uint64_t sourceBytes, uint32_t sectorSize = 512);

// The expected 512-byte marker part, spelled out byte by byte; `tail` gives bytes 504-511.
std::vector<uint8_t> MarkerA(const std::vector<uint8_t>& tail);
std::vector<uint8_t> MarkerB(const std::vector<uint8_t>& tail);

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t length);

// A pumping condition that never holds: waits out the whole time.
inline bool Never(const Message&)
{
    return false;
}

// A job run on a real worker thread while the test's own thread plays the progress page.
class WorkerJobTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A failed test must not leave the worker suspended or waiting.
        m_page.SetHandler(nullptr);
        for (int round = 0; m_worker && !m_worker->HasEnded() && round < 500; ++round) {
            m_engine->AbortRequested = 1;
            m_engine->StopRequested = 1;
            m_worker->Resume();
            m_page.PumpUntil(Never, std::chrono::milliseconds(10));
        }
    }

    // Builds the engine for the job and starts its worker, as the page does at job start.
    void Start(const DriveJob& job, uint32_t cells = 0, RescueOptions rescue = {})
    {
        m_engine = std::make_unique<CCloneDiskCore>(job.sourceRecord,
                                                  job.destination ? &job.destinationRecord : nullptr, m_page, 0,
                                                  std::move(rescue), m_io);
        ASSERT_FALSE(m_engine->IsRefused());
        m_engine->SetCellCounts(cells, cells);
        m_worker = CreateEngineWorker(*m_engine);
        m_engine->ThreadRunning = 1;
        m_worker->Resume();
    }

    // The page's reaction to a lost drive, inside the lost message: mark the side for
    // reopening and suspend the worker that waits in this message.
    void SuspendOnLoss(const Message& m)
    {
        if (m.id != WM_SOURCE_LOST && m.id != WM_DESTINATION_LOST)
            return;
        (m.id == WM_SOURCE_LOST ? m_engine->ReopenSource : m_engine->ReopenDestination) = 1;
        m_worker->Suspend();
        m_engine->ThreadRunning = 0;
    }

    devicedouble::FakeDeviceIo m_io;
    mwtest::RecordingMessageBox m_boxes;
    PageThreadReceiver m_page;
    std::unique_ptr<CCloneDiskCore> m_engine;
    std::unique_ptr<CWorkerThread> m_worker;  // after the engine: destroyed first
};

}  // namespace enginetest
