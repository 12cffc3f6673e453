// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BlockPrefetcher.h"

#include <algorithm>
#include <system_error>

#include "engine/ZeroBytes.h"

// Reads batches into a ring of slots on reader threads and hands them over in order. A reader in
// ReadAhead claims the next batch number under the mutex, reads without holding it, then publishes
// the result by setting the slot's ready flag. Next waits for the batch that is due, and Release
// frees its slot for a later one. The loop has to pair each Next with a Release, since reads may
// run at most depth batches ahead of the released count.
CBlockPrefetcher::~CBlockPrefetcher()
{
    Stop();
}

bool CBlockPrefetcher::Start(ReadFunction read, const Shape& shape)
{
    Stop();
    if (shape.blockCount == 0 || shape.sectorsPerBlock == 0 || shape.blockBytes == 0 ||
        shape.blocksPerBatch == 0 || shape.depth == 0 || shape.readers == 0 || shape.readers > shape.depth)
        return false;
    // The product is formed in 64 bits because the read function takes a 32-bit length, and a
    // larger batch has to be refused rather than wrap.
    const uint64_t batchBytes = uint64_t{shape.blockBytes} * shape.blocksPerBatch;
    if (batchBytes > UINT32_MAX)
        return false;
    m_slots = std::vector<Slot>(shape.depth);
    for (Slot& slot : m_slots) {
        if (!slot.buffer.Allocate(static_cast<size_t>(batchBytes))) {
            m_slots.clear();
            return false;
        }
        slot.zeroBlocks.assign(shape.blocksPerBatch, 0);
    }
    m_read = std::move(read);
    m_shape = shape;
    // Rounds up so that a short last batch counts: 100 blocks in batches of 32 make 4 batches, the
    // last of 4 blocks.
    m_batchCount = (shape.blockCount + shape.blocksPerBatch - 1) / shape.blocksPerBatch;
    m_started = m_taken = m_released = 0;
    m_failedOutstanding = 0;
    m_stopping = false;
    try {
        for (unsigned i = 0; i < shape.readers; ++i)
            m_threads.emplace_back([this] { ReadAhead(); });
    } catch (const std::system_error&) {
        Stop();
        return false;
    }
    return true;
}

// A batch may start when there is one left, its buffer has been given back, and no failed
// batch is waiting for the loop.
bool CBlockPrefetcher::MayStartNext() const
{
    // With 4 slots, 6 batches started and 2 released, the difference is 4 and no read starts until
    // the next Release. The caller must hold m_mutex.
    return m_started < m_batchCount && m_started - m_released < m_slots.size() && m_failedOutstanding == 0;
}

void CBlockPrefetcher::ReadAhead()
{
    for (;;) {
        uint64_t index = 0;
        Slot* slot = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || m_started >= m_batchCount || MayStartNext(); });
            if (m_stopping || m_started >= m_batchCount)
                return;
            // Claiming the number under the lock keeps two readers from taking the same batch.
            index = m_started++;
            slot = &m_slots[index % m_slots.size()];
        }
        const uint64_t firstBlock = index * m_shape.blocksPerBatch;
        Batch batch;
        batch.firstSector = m_shape.firstSector + firstBlock * m_shape.sectorsPerBlock;
        batch.blocks = static_cast<uint32_t>(std::min<uint64_t>(m_shape.blocksPerBatch, m_shape.blockCount - firstBlock));
        batch.data = slot->buffer.data();
        batch.readOk = m_read(batch.firstSector, slot->buffer.data(), batch.blocks * m_shape.blockBytes);
        batch.zeroBlocks = slot->zeroBlocks.data();  // all 0 from Start unless asked for
        for (uint32_t i = 0; m_shape.findZeroBlocks && i < batch.blocks; ++i) {
            const uint8_t* block = slot->buffer.data() + size_t{i} * m_shape.blockBytes;
            // A failed read stores 0 here, which also clears marks left by the slot's previous
            // batch.
            slot->zeroBlocks[i] = batch.readOk && IsAllZero(block, m_shape.blockBytes);
        }
        {
            std::lock_guard lock(m_mutex);
            slot->batch = batch;
            slot->ready = true;
            // Counted under the same lock that sets ready, so no reader can start another batch in
            // between; reads already under way still finish.
            if (!batch.readOk)
                ++m_failedOutstanding;
        }
        m_changed.notify_all();
    }
}

const CBlockPrefetcher::Batch* CBlockPrefetcher::Next()
{
    std::unique_lock lock(m_mutex);
    if (m_slots.empty() || m_taken >= m_batchCount)
        return nullptr;
    Slot& slot = m_slots[m_taken % m_slots.size()];
    m_changed.wait(lock, [&] { return slot.ready || m_stopping; });
    if (!slot.ready)
        return nullptr;
    ++m_taken;
    return &slot.batch;
}

void CBlockPrefetcher::Release()
{
    {
        std::lock_guard lock(m_mutex);
        // Without a batch taken and not yet released, the call does nothing.
        if (m_released >= m_taken)
            return;
        Slot& slot = m_slots[m_released % m_slots.size()];
        if (!slot.batch.readOk)
            --m_failedOutstanding;
        slot.ready = false;
        ++m_released;
    }
    m_changed.notify_all();
}

void CBlockPrefetcher::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    // The slots go only after the joins, because a reader may still be filling a buffer until
    // then.
    m_slots.clear();
}
