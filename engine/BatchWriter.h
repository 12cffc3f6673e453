// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes batches of the copy to the destination on threads of its own, several at a time, so
// that a device which serves requests in parallel (a drive's queue, a loop device, a file
// system) is kept busy while the loop reads on.
//
// The loop fills a write (Prepare: one or more runs of bytes at their offsets, one device),
// hands it over (Submit) and gets a ticket; at most `depth` writes are outstanding. Writes are
// served in the order they were submitted but run side by side, so they may end in any order;
// the loop takes their results in its own order (Wait), which is what keeps everything it
// reports in block order. A write is tried once and stops at its first failing run; dealing
// with the failure (finding the failing block, waiting for an unplugged drive) is the loop's.
//
// The buffers and the device of a write must stay valid until its result was taken or the
// writer is idle (WaitIdle). Whoever replaces the device waits for that first.
//
// Threads: Start, Prepare, Submit, Wait and Stop belong to the loop's thread; WaitIdle may be
// called from any thread; the writes run on the writer's threads.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/DeviceIo.h"

class CBatchWriter {
public:
    struct Run {
        uint64_t offset = 0;
        const uint8_t* data = nullptr;
        size_t length = 0;
    };

    CBatchWriter() = default;
    // Waits for the writes under way and ends the threads.
    ~CBatchWriter();
    CBatchWriter(const CBatchWriter&) = delete;
    CBatchWriter& operator=(const CBatchWriter&) = delete;

    // `depth` writes outstanding at most, each of at most `maxRuns` runs, run by as many
    // threads. False, with nothing running, when the threads cannot be had.
    bool Start(unsigned depth, size_t maxRuns);
    bool Running() const { return !m_threads.empty(); }
    unsigned Depth() const { return static_cast<unsigned>(m_slots.size()); }

    // The runs of the next write, empty, for the loop to fill (at most maxRuns). Only while
    // fewer than Depth() writes are outstanding.
    std::vector<Run>& Prepare();
    // Hands the prepared write on `device` over; returns its ticket.
    uint64_t Submit(platform::IDevice& device);
    // Waits until the write of `ticket` has ended and returns its result; the ticket is done.
    platform::IoStatus Wait(uint64_t ticket);
    // Waits until no write is queued or under way; their results stay to be taken.
    void WaitIdle();
    // Waits until idle and ends the threads; results not taken are dropped. Idempotent.
    void Stop();

private:
    enum class State { Free, Queued, Writing, Done };
    struct Slot {
        std::vector<Run> runs;
        platform::IDevice* device = nullptr;
        State state = State::Free;
        platform::IoStatus status;
    };

    void Serve();
    bool Busy() const;

    std::vector<Slot> m_slots;  // ticket t lives in slot t % size
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_submitted = 0;  // tickets handed out
    uint64_t m_served = 0;     // tickets a thread has taken
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
