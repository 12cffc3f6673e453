#include "engine/BlockPrefetcher.h"

#include <algorithm>
#include <system_error>

CBlockPrefetcher::~CBlockPrefetcher()
{
    Stop();
}

bool CBlockPrefetcher::Start(ReadFunction read, uint64_t firstSector, uint64_t blockCount,
                             uint32_t sectorsPerBlock, uint32_t blockBytes, uint32_t blocksPerBatch,
                             unsigned depth)
{
    Stop();
    if (blockCount == 0 || sectorsPerBlock == 0 || blockBytes == 0 || blocksPerBatch == 0 || depth == 0)
        return false;
    const uint64_t batchBytes = uint64_t{blockBytes} * blocksPerBatch;
    if (batchBytes > UINT32_MAX)
        return false;
    m_slots = std::vector<Slot>(depth);
    for (Slot& slot : m_slots) {
        if (!slot.buffer.Allocate(static_cast<size_t>(batchBytes))) {
            m_slots.clear();
            return false;
        }
    }
    m_read = std::move(read);
    m_firstSector = firstSector;
    m_blockCount = blockCount;
    m_sectorsPerBlock = sectorsPerBlock;
    m_blockBytes = blockBytes;
    m_blocksPerBatch = blocksPerBatch;
    m_readCount = m_taken = m_released = 0;
    m_holdAfterFailure = false;
    m_stopping = false;
    try {
        m_thread = std::thread([this] { ReadAhead(); });
    } catch (const std::system_error&) {
        m_slots.clear();
        return false;
    }
    return true;
}

uint64_t CBlockPrefetcher::BatchCount() const
{
    return (m_blockCount + m_blocksPerBatch - 1) / m_blocksPerBatch;
}

void CBlockPrefetcher::ReadAhead()
{
    const uint64_t batches = BatchCount();
    for (uint64_t index = 0; index < batches; ++index) {
        Slot* slot = nullptr;
        {
            std::unique_lock lock(m_mutex);
            // A free buffer, and no failed batch still in the loop's hands.
            m_changed.wait(lock, [&] {
                return m_stopping || (index - m_released < m_slots.size() && !m_holdAfterFailure);
            });
            if (m_stopping)
                return;
            slot = &m_slots[index % m_slots.size()];
        }
        const uint64_t firstBlock = index * m_blocksPerBatch;
        Batch batch;
        batch.firstSector = m_firstSector + firstBlock * m_sectorsPerBlock;
        batch.blocks = static_cast<uint32_t>(std::min<uint64_t>(m_blocksPerBatch, m_blockCount - firstBlock));
        batch.data = slot->buffer.data();
        batch.readOk = m_read(batch.firstSector, slot->buffer.data(), batch.blocks * m_blockBytes);
        {
            std::lock_guard lock(m_mutex);
            slot->batch = batch;
            ++m_readCount;
            if (!batch.readOk)
                m_holdAfterFailure = true;
        }
        m_changed.notify_all();
    }
}

const CBlockPrefetcher::Batch* CBlockPrefetcher::Next()
{
    std::unique_lock lock(m_mutex);
    if (m_slots.empty() || m_taken >= BatchCount())
        return nullptr;
    m_changed.wait(lock, [&] { return m_readCount > m_taken || m_stopping; });
    if (m_readCount <= m_taken)
        return nullptr;
    return &m_slots[m_taken++ % m_slots.size()].batch;
}

void CBlockPrefetcher::Release()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_released >= m_taken)
            return;
        const Batch& batch = m_slots[m_released % m_slots.size()].batch;
        if (!batch.readOk)
            m_holdAfterFailure = false;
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
    if (m_thread.joinable())
        m_thread.join();
    m_slots.clear();
}
