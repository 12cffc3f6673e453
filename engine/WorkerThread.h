// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The worker thread of a job, with the suspend/resume model the progress page steers it by.
//
// The thread is created suspended: its body does not start until the first Resume. Like a
// system thread it keeps a suspend count: Resume lowers it (never below 0), a suspension
// raises it, and the body runs only while the count is 0. A thread is never stopped at an
// arbitrary instruction; it stops at safe points:
//   - the worker suspending itself (Suspend on the worker) stops right there;
//   - another thread suspending the worker (the progress page suspends a worker that is
//     blocked inside one of its notifications) only raises the count; the worker stops at its
//     next SafePoint, which the engine passes right after every notification returns and in
//     every pass of its waits, and stays stopped until the count is back at 0.
// Whoever suspends from outside must therefore not assume the worker is already stopped
// when Suspend returns; it is stopped before it touches the engine's devices again.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CWorkerThread {
public:
    using Body = std::function<void()>;

    // Creates the thread suspended (suspend count 1); `body` runs after the first Resume.
    explicit CWorkerThread(Body body);
    // A thread that never started ends without running its body. A started thread is joined:
    // its body must have ended or be about to end (the job is over), not be suspended.
    ~CWorkerThread();

    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Lowers the suspend count by one (not below 0) and wakes the thread when it reaches 0.
    // Returns the previous count (0: the thread was not suspended).
    uint32_t Resume();
    // Raises the suspend count. On the worker itself it blocks right here until resumed; from
    // any other thread it returns at once and the worker stops at its next safe point.
    // Returns the previous count.
    uint32_t Suspend();
    // Raises the suspend count without blocking, whichever thread calls it: the worker stops
    // at its next safe point. Lets the worker arm its own suspension before it tells the page,
    // so that a Resume arriving in between is not lost.
    uint32_t SuspendAtNextSafePoint();
    // On the worker: waits here while the suspend count is above 0. Elsewhere: does nothing.
    void SafePoint();
    // Waits until the body has ended (a thread that never starts never ends).
    void Join();
    // Waits until the body has ended or `timeout` has passed; returns whether it has ended.
    bool WaitForEnd(std::chrono::milliseconds timeout);

    bool IsCurrentThread() const;
    // The worker is stopped at a safe point (or has not started yet).
    bool IsParked() const;
    bool HasEnded() const;
    uint32_t SuspendCount() const;

private:
    void Main();
    void WaitWhileSuspended(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_suspendCount = 1;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_parked = false;
    bool m_ended = false;
    std::thread::id m_id;
    Body m_body;
    std::thread m_thread;  // last: the thread starts when everything above exists
};
