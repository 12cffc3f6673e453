// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/DestinationFlusher.h"

#include <system_error>
#include <utility>

CDestinationFlusher::~CDestinationFlusher()
{
    {
        // The flag changes under the mutex so that Serve cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // No thread exists if Start was never called or could not create one.
    if (m_thread.joinable())
        m_thread.join();
}

bool CDestinationFlusher::Start(platform::IDevice& device, uint64_t sector)
{
    std::unique_lock lock(m_mutex);
    if (m_device || m_result)
        return false;  // the last one was not collected: the caller's mistake, never a lost result
    if (!m_thread.joinable()) {
        try {
            // The new thread blocks on the mutex until Start releases it, and then finds m_device
            // set. Later calls reuse the thread.
            m_thread = std::thread([this] { Serve(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    m_device = &device;
    m_sector = sector;
    lock.unlock();
    m_changed.notify_all();
    return true;
}

std::optional<CDestinationFlusher::Result> CDestinationFlusher::Collect()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_device == nullptr; });
    // Emptying m_result is what lets Start accept the next flush; a second Collect returns
    // nothing.
    return std::exchange(m_result, std::nullopt);
}

bool CDestinationFlusher::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_device == nullptr; });
    return m_result && !m_result->status.ok();
}

void CDestinationFlusher::Serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A flush asked for is done even when the flusher is being ended: its caller waits.
        m_changed.wait(lock, [this] { return m_device != nullptr || m_stopping; });
        if (!m_device)
            return;
        platform::IDevice* device = m_device;
        const uint64_t sector = m_sector;
        // Unlocked, the flush holds up no caller at the mutex; m_device stays set, so Start
        // refuses and waiters keep waiting.
        lock.unlock();
        const platform::IoStatus status = device->Flush();
        lock.lock();
        // Stored under the same lock that clears m_device, so a woken waiter finds the result.
        m_result = Result{sector, status};
        m_device = nullptr;
        m_changed.notify_all();
    }
}
