#pragma once
// Reads a range of blocks ahead of the copy loop, in batches of whole blocks, on a thread of
// its own, so that the loop writes one batch while the next is being read.
//
// The range is cut into batches of `blocksPerBatch` blocks (the last may be shorter); each is
// read with one request into one of `depth` buffers, in order. The loop takes the batches in
// the same order (Next), works on one at a time and gives its buffer back (Release). A batch
// whose read failed is handed over like any other, marked as failed; the prefetcher then reads
// nothing more until that batch was released, so the loop can deal with the failure (re-read
// block by block, wait for an unplugged drive) before anything else is read.
//
// Reading is all the prefetcher does: it sends no notification and never waits for a drive.
// Threads: Start, Next, Release and Stop belong to the loop's thread; the read function runs
// on the prefetcher's thread and must be safe to call there.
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
    };

    CBlockPrefetcher() = default;
    ~CBlockPrefetcher();
    CBlockPrefetcher(const CBlockPrefetcher&) = delete;
    CBlockPrefetcher& operator=(const CBlockPrefetcher&) = delete;

    // Allocates the buffers and starts reading the `blockCount` blocks of `blockBytes` bytes
    // (`sectorsPerBlock` sectors) from sector `firstSector` on. False, with nothing started,
    // when the memory or the thread cannot be had.
    bool Start(ReadFunction read, uint64_t firstSector, uint64_t blockCount, uint32_t sectorsPerBlock,
               uint32_t blockBytes, uint32_t blocksPerBatch, unsigned depth);
    // The next batch in order, waiting until it has been read; null when the range is done.
    const Batch* Next();
    // The batch from Next is done with; its buffer may be read into again.
    void Release();
    // Ends the reading (a read under way is completed first) and the thread. Idempotent.
    void Stop();

private:
    struct Slot {
        CAlignedBuffer buffer;
        Batch batch;
    };

    void ReadAhead();
    uint64_t BatchCount() const;

    ReadFunction m_read;
    uint64_t m_firstSector = 0;
    uint64_t m_blockCount = 0;
    uint32_t m_sectorsPerBlock = 0;
    uint32_t m_blockBytes = 0;
    uint32_t m_blocksPerBatch = 0;
    std::vector<Slot> m_slots;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_readCount = 0;      // batches read (successfully or not)
    uint64_t m_taken = 0;           // batches handed to the loop by Next
    uint64_t m_released = 0;        // batches given back
    bool m_holdAfterFailure = false;  // the last batch read failed: wait for its release
    bool m_stopping = false;
    std::thread m_thread;
};
