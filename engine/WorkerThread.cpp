// SPDX-License-Identifier: GPL-3.0-or-later
// The worker thread: its suspend count, its safe points and its end.
#include "engine/WorkerThread.h"

CWorkerThread::CWorkerThread(Body body) : m_body(std::move(body)), m_thread([this] { Main(); })
{
    std::lock_guard lock(m_mutex);
    m_id = m_thread.get_id();
}

CWorkerThread::~CWorkerThread()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_started)
            m_cancelled = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();  // the body destroyed its own thread object; nothing to wait for
        else
            m_thread.join();
    }
}

void CWorkerThread::Main()
{
    {
        std::unique_lock lock(m_mutex);
        m_parked = true;
        m_changed.wait(lock, [this] { return m_suspendCount == 0 || m_cancelled; });
        m_parked = false;
        if (m_cancelled)
            return;
        m_started = true;
    }
    m_body();
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

uint32_t CWorkerThread::Resume()
{
    uint32_t previous;
    {
        std::lock_guard lock(m_mutex);
        previous = m_suspendCount;
        if (m_suspendCount > 0)
            --m_suspendCount;
    }
    m_changed.notify_all();
    return previous;
}

uint32_t CWorkerThread::SuspendAtNextSafePoint()
{
    std::lock_guard lock(m_mutex);
    return m_suspendCount++;
}

uint32_t CWorkerThread::Suspend()
{
    std::unique_lock lock(m_mutex);
    const uint32_t previous = m_suspendCount++;
    if (std::this_thread::get_id() == m_id)
        WaitWhileSuspended(lock);
    return previous;
}

void CWorkerThread::SafePoint()
{
    std::unique_lock lock(m_mutex);
    if (std::this_thread::get_id() == m_id)
        WaitWhileSuspended(lock);
}

void CWorkerThread::WaitWhileSuspended(std::unique_lock<std::mutex>& lock)
{
    if (m_suspendCount == 0)
        return;
    m_parked = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_suspendCount == 0; });
    m_parked = false;
}

void CWorkerThread::Join()
{
    {
        std::unique_lock lock(m_mutex);
        if (std::this_thread::get_id() == m_id)
            return;
        m_changed.wait(lock, [this] { return m_ended; });
    }
}

bool CWorkerThread::WaitForEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (std::this_thread::get_id() == m_id)
        return m_ended;
    return m_changed.wait_for(lock, timeout, [this] { return m_ended; });
}

bool CWorkerThread::IsCurrentThread() const
{
    std::lock_guard lock(m_mutex);
    return std::this_thread::get_id() == m_id;
}

bool CWorkerThread::IsParked() const
{
    std::lock_guard lock(m_mutex);
    return m_parked;
}

bool CWorkerThread::HasEnded() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

uint32_t CWorkerThread::SuspendCount() const
{
    std::lock_guard lock(m_mutex);
    return m_suspendCount;
}
