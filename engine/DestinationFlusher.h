// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Flushes the destination of a copy on a thread of its own, so that the copy goes on reading
// and writing while the destination makes what it took durable (an image file's writes are
// written out of the system's cache, a drive empties its own). One flush at a time.
//
// The loop starts a flush once every so many bytes (Start) and, before it starts the next one
// or draws a conclusion, takes the result of the one under way (Collect): a flush started
// after writes up to some sector had returned makes them durable when it succeeds. The device
// must stay open until the flush started on it has ended; whoever replaces it waits for that
// first (WaitIdle).
//
// Threads: Start and Collect belong to the copy loop's thread; WaitIdle may be called from any
// thread; the flush itself runs on the flusher's thread, alongside the loop's own requests on
// the same device.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/DeviceIo.h"

class CDestinationFlusher {
public:
    struct Result {
        uint64_t sector = 0;  // the one given to Start
        platform::IoStatus status;
    };

    CDestinationFlusher() = default;
    // Waits for a flush under way and ends the thread.
    ~CDestinationFlusher();
    CDestinationFlusher(const CDestinationFlusher&) = delete;
    CDestinationFlusher& operator=(const CDestinationFlusher&) = delete;

    // Starts flushing `device`; `sector` comes back with the result. A result not yet collected
    // must have been collected first. False, with nothing started, when the thread cannot be
    // had: the caller then flushes itself.
    bool Start(platform::IDevice& device, uint64_t sector);
    // Waits for the flush started last, if its result was not collected yet, and hands it over.
    std::optional<Result> Collect();
    // Waits until no flush is under way; the result stays to be collected. Returns whether that
    // result, not collected yet, is a failure.
    bool WaitIdle();

private:
    void Serve();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    platform::IDevice* m_device = nullptr;  // set while a flush is asked for or under way
    uint64_t m_sector = 0;
    std::optional<Result> m_result;
    bool m_stopping = false;
    std::thread m_thread;
};
