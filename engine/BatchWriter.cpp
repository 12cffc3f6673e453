// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BatchWriter.h"

#include <system_error>

// Runs submitted writes on worker threads through a ring of slots. Submit numbers a write and
// queues its slot, a worker in Serve takes the lowest ticket not yet taken, and Wait collects the
// status. One mutex guards the slot states and counters, and one condition variable serves workers
// and waiters alike. Start has to succeed before Prepare, because the slot lookup divides by the
// number of slots.
CBatchWriter::~CBatchWriter()
{
    Stop();
}

bool CBatchWriter::Start(unsigned depth, size_t maxRuns)
{
    Stop();
    if (depth == 0 || maxRuns == 0)
        return false;
    m_slots = std::vector<Slot>(depth);
    for (Slot& slot : m_slots)
        slot.runs.reserve(maxRuns);
    m_submitted = m_served = 0;
    m_stopping = false;
    try {
        for (unsigned i = 0; i < depth; ++i)
            m_threads.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
        Stop();
        return false;
    }
    return true;
}

std::vector<CBatchWriter::Run>& CBatchWriter::Prepare()
{
    // This is the slot the next Submit will queue: at depth 4, ticket 6 uses slot 2.
    std::vector<Run>& runs = m_slots[m_submitted % m_slots.size()].runs;
    runs.clear();
    return runs;
}

uint64_t CBatchWriter::Submit(platform::IDevice& device)
{
    uint64_t ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        ticket = m_submitted++;
        Slot& slot = m_slots[ticket % m_slots.size()];
        slot.device = &device;
        slot.state = State::Queued;
    }
    m_changed.notify_all();
    return ticket;
}

platform::IoStatus CBatchWriter::Wait(uint64_t ticket)
{
    std::unique_lock lock(m_mutex);
    Slot& slot = m_slots[ticket % m_slots.size()];
    m_changed.wait(lock, [&] { return slot.state == State::Done; });
    // Leaving Done means a ticket's result can be taken only once.
    slot.state = State::Free;
    slot.device = nullptr;
    return slot.status;
}

// Reads the slot states without locking, so the caller must hold m_mutex.
bool CBatchWriter::Busy() const
{
    for (const Slot& slot : m_slots) {
        if (slot.state == State::Queued || slot.state == State::Writing)
            return true;
    }
    return false;
}

void CBatchWriter::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !Busy(); });
}

void CBatchWriter::Stop()
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !Busy(); });
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    m_slots.clear();
}

void CBatchWriter::Serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Tickets are taken in order; the writes then run side by side and end in any order.
        m_changed.wait(lock, [this] { return m_stopping || m_served < m_submitted; });
        if (m_served >= m_submitted)
            return;
        Slot& slot = m_slots[m_served++ % m_slots.size()];
        slot.state = State::Writing;
        // Writing without the lock lets other workers run side by side; the runs stay untouched
        // meanwhile because the slot is still outstanding.
        lock.unlock();
        platform::IoStatus status = platform::IoStatus::Success();
        for (const Run& run : slot.runs) {
            status = slot.device->WriteAt(run.offset, run.data, run.length);
            if (!status.ok())
                break;
        }
        lock.lock();
        slot.status = status;
        slot.state = State::Done;
        m_changed.notify_all();
    }
}
