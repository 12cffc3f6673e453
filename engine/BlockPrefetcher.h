// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads a range of blocks ahead of the copy loop, in batches of whole blocks, on threads of
// its own, so that the loop writes one batch while the next ones are being read.
//
// The range is cut into batches of `blocksPerBatch` blocks (the last may be shorter); each is
// read with one request into one of `depth` buffers. `readers` threads read at the same time
// (a drive serves two requests in flight faster than one after the other); the loop takes the
// batches in order (Next), works on one at a time and gives its buffer back (Release). A batch
// whose read failed is handed over like any other, marked as failed; no further batch is then
// started until it was released, so the loop can deal with the failure (re-read block by
// block, wait for an unplugged drive) with nothing else being read.
//
// Where asked, it also tells which blocks of a batch hold only zeros, on its own threads.
// Reading is all the prefetcher does otherwise: it sends no notification and never waits for
// a drive.
// Threads: Start, Next, Release and Stop belong to the loop's thread; the read function runs
// on the prefetcher's threads, several calls at once, and must be safe to call there.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/AlignedBuffer.h"

class CBlockPrefetcher {
public:
    // Reads `length` bytes at sector `firstSector` into `buffer`; true on success.
    using ReadFunction = std::function<bool(uint64_t firstSector, uint8_t* buffer, uint32_t length)>;

    struct Batch {
        uint64_t firstSector = 0;
        uint32_t blocks = 0;
        const uint8_t* data = nullptr;  // blocks x the block length, valid until Release
        bool readOk = false;
        // One byte a block, 1 where the block holds only zeros; all 0 unless the shape asks
        // for them (findZeroBlocks) and the read succeeded. Valid until Release.
        const uint8_t* zeroBlocks = nullptr;
    };

    struct Shape {
        uint64_t firstSector = 0;      // of the first block
        uint64_t blockCount = 0;
        uint32_t sectorsPerBlock = 0;
        uint32_t blockBytes = 0;
        uint32_t blocksPerBatch = 0;
        unsigned depth = 0;            // buffers
        unsigned readers = 0;          // threads; at most depth
        bool findZeroBlocks = false;   // tell the blocks that hold only zeros (Batch::zeroBlocks)
    };

    CBlockPrefetcher() = default;
    ~CBlockPrefetcher();
    CBlockPrefetcher(const CBlockPrefetcher&) = delete;
    CBlockPrefetcher& operator=(const CBlockPrefetcher&) = delete;

    // Allocates the buffers and starts reading. False, with nothing running, when the shape
    // makes no batches or the memory or the threads cannot be had.
    bool Start(ReadFunction read, const Shape& shape);
    // The next batch in order, waiting until it has been read; null when the range is done.
    const Batch* Next();
    // The batch from Next is done with; its buffer may be read into again.
    void Release();
    // Ends the reading (reads under way are completed first) and the threads. Idempotent.
    void Stop();

private:
    struct Slot {
        CAlignedBuffer buffer;
        std::vector<uint8_t> zeroBlocks;
        Batch batch;
        bool ready = false;  // `batch` holds the result of its read
    };

    void ReadAhead();
    bool MayStartNext() const;

    ReadFunction m_read;
    Shape m_shape;
    uint64_t m_batchCount = 0;
    std::vector<Slot> m_slots;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_started = 0;           // batches whose read has begun
    uint64_t m_taken = 0;             // batches handed to the loop by Next
    uint64_t m_released = 0;          // batches given back
    unsigned m_failedOutstanding = 0; // failed batches read but not yet released
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
