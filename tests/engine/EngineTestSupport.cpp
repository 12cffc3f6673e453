// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/engine/EngineTestSupport.h"

#include <cstring>
#include <sstream>

namespace enginetest {

std::string MessageName(uint32_t id)
{
    switch (id) {
    case WM_JOB_ABORTED: return "WM_JOB_ABORTED";
    case WM_JOB_STARTED: return "WM_JOB_STARTED";
    case WM_JOB_PAUSED: return "WM_JOB_PAUSED";
    case WM_JOB_RESUMED: return "WM_JOB_RESUMED";
    case WM_SOURCE_LOST: return "WM_SOURCE_LOST";
    case WM_DESTINATION_LOST: return "WM_DESTINATION_LOST";
    case WM_SOURCE_PROGRESS: return "WM_SOURCE_PROGRESS";
    case WM_DESTINATION_PROGRESS: return "WM_DESTINATION_PROGRESS";
    case WM_JOB_FINISHED: return "WM_JOB_FINISHED";
    case WM_BAD_SECTOR: return "WM_BAD_SECTOR";
    case WM_WRITE_ERROR: return "WM_WRITE_ERROR";
    default: return "message " + std::to_string(id);
    }
}

void PrintTo(const Message& message, std::ostream* out)
{
    *out << MessageName(message.id);
    // Progress messages carry a cell index and a step, so joining their two halves into a sector
    // would print nonsense: cell 5 with lParam 1 prints "(cell 5, +1)".
    if (message.id == WM_SOURCE_PROGRESS || message.id == WM_DESTINATION_PROGRESS)
        *out << "(cell " << message.wParam << ", +" << message.lParam << ")";
    else
        *out << "(" << message.Sector() << ")";
}

std::string Describe(const std::vector<Message>& messages)
{
    std::ostringstream out;
    for (const auto& m : messages) {
        PrintTo(m, &out);
        out << ' ';
    }
    return out.str();
}

std::vector<Message> RecordingReceiver::Of(uint32_t id) const
{
    std::vector<Message> found;
    for (const auto& m : messages) {
        if (m.id == id)
            found.push_back(m);
    }
    return found;
}

// Hands one message at a time over to the page thread. An empty m_pending means the slot is free,
// set with m_handled false means the page thread has work, and set with m_handled true means this
// sender may take it back out.
void PageThreadReceiver::Send(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    const Message m{message, wParam, lParam};
    // The page thread must not queue to itself: it would wait below for a pump that only it can
    // run.
    if (std::this_thread::get_id() == m_pageThread) {
        Handle(m);
        return;
    }
    std::unique_lock lock(m_mutex);
    // With several senders, a later one queues here until the earlier one has cleared the slot.
    m_changed.wait(lock, [this] { return !m_pending; });
    m_pending = m;
    // Still true from the previous message; left so, the wait below would return before this
    // message was handled.
    m_handled = false;
    m_changed.notify_all();
    // There is no timeout, so the sender stays blocked until the page thread pumps.
    m_changed.wait(lock, [this] { return m_handled; });
    m_pending.reset();
    m_changed.notify_all();
}

void PageThreadReceiver::Handle(const Message& message)
{
    {
        // The lock covers just the append. The handler runs without it because it may call
        // Messages() or Send, which lock the same non-recursive mutex.
        std::lock_guard lock(m_mutex);
        m_messages.push_back(message);
    }
    if (m_handler)
        m_handler(message);
}

bool PageThreadReceiver::PumpUntil(const std::function<bool(const Message&)>& done,
                                   std::chrono::milliseconds timeout)
{
    // Fixed once, so the timeout bounds the whole call and does not restart with each message.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Message message;
        {
            std::unique_lock lock(m_mutex);
            // The slot stays filled until the sender wakes and clears it; testing m_handled as
            // well keeps the same message from being handled twice. A message already pending is
            // taken even when the deadline has passed.
            if (!m_changed.wait_until(lock, deadline, [this] { return m_pending && !m_handled; }))
                return false;
            message = *m_pending;
        }
        Handle(message);
        {
            std::lock_guard lock(m_mutex);
            // Set only after the handler returned, so the handler can act while the sender is
            // still held in Send.
            m_handled = true;
        }
        m_changed.notify_all();
        if (done(message))
            return true;
    }
}

void PageThreadReceiver::ServeWhileWaiting()
{
    // A zero timeout takes what is already pending and returns once nothing is. On other threads
    // this does nothing.
    if (std::this_thread::get_id() == m_pageThread)
        PumpUntil(Never, std::chrono::milliseconds(0));
}

bool PageThreadReceiver::PumpUntilMessage(uint32_t id, std::chrono::milliseconds timeout)
{
    return PumpUntil([id](const Message& m) { return m.id == id; }, timeout);
}

std::vector<Message> PageThreadReceiver::Messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

// Polls without pumping messages, so a condition that depends on a worker blocked in Send has to
// pump by itself. The condition is tested before the deadline, hence at least once.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

DriveJob MakeCloneJob(devicedouble::FakeDeviceIo& io, uint64_t sourceBytes, uint64_t destinationBytes,
                      uint32_t sourceSectorSize, uint32_t destinationSectorSize)
{
    DriveJob job;
    job.source = &io.AddDrive(1, sourceBytes, sourceSectorSize);
    job.source->FillPattern(1);
    job.destination = &io.AddDrive(2, destinationBytes, destinationSectorSize);
    job.destination->FillPattern(2);
    job.sourceRecord = devicedouble::DriveRecord(*job.source);
    job.destinationRecord = devicedouble::DriveRecord(*job.destination);
    job.sourceRecord.JobMode = kJobClone;
    job.destinationRecord.JobMode = kJobClone;
    return job;
}

DriveJob MakeScanJob(devicedouble::FakeDeviceIo& io, uint64_t sourceBytes, uint32_t sectorSize)
{
    // The destination stays null, which makes WorkerJobTest::Start pass the engine no destination
    // record.
    DriveJob job;
    job.source = &io.AddDrive(1, sourceBytes, sectorSize);
    job.source->FillPattern(1);
    job.sourceRecord = devicedouble::DriveRecord(*job.source);
    job.sourceRecord.JobMode = kJobSurfaceScan;
    return job;
}

namespace {

std::vector<uint8_t> Marker(const char* group, const std::vector<uint8_t>& bytes496to503,
                            const std::vector<uint8_t>& tail)
{
    std::vector<uint8_t> part;
    // 31 copies of 16 bytes fill 0-495; the 8 bytes that follow and an 8-byte tail bring the part
    // to 512. The group needs at least 16 characters, and the tail's length is not checked.
    for (int copy = 0; copy < 31; ++copy)
        part.insert(part.end(), group, group + 16);
    part.insert(part.end(), bytes496to503.begin(), bytes496to503.end());
    part.insert(part.end(), tail.begin(), tail.end());
    return part;
}

}  // namespace

std::vector<uint8_t> MarkerA(const std::vector<uint8_t>& tail)
{
    return Marker("**HALVORSTRAND**", {0, 0, 0, 0, 0, 0, 0, 0}, tail);
}

std::vector<uint8_t> MarkerB(const std::vector<uint8_t>& tail)
{
    return Marker("** HALVORSTRAND*", {'*', 0, 0, 0, 0, 0, 0, 0}, tail);
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t length)
{
    if (offset >= bytes.size())
        return {};
    // A range running past the end is cut short: offset 8, length 5 on 10 bytes gives end 10, so 2
    // bytes.
    const uint64_t end = std::min<uint64_t>(offset + length, bytes.size());
    return {bytes.begin() + static_cast<ptrdiff_t>(offset), bytes.begin() + static_cast<ptrdiff_t>(end)};
}

}  // namespace enginetest
