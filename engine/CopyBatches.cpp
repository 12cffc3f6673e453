// SPDX-License-Identifier: GPL-3.0-or-later
// The copy loop in batches: where the source moves data best in long requests, whole blocks
// are read several at a time, ahead of the loop on the prefetcher's threads, and each batch is
// written to the destination with one request on the writer's threads (BatchWriter.h), several
// batches in flight on each side.
//
// The page sees what it sees without batches: the same messages in the same order, with the
// same CurrentSector. What lets that hold:
//   - Nothing but reading and writing happens ahead. The loop takes every batch in block order
//     once its write has ended (writes may end in any order), and only then reports it: its
//     progress block by block, a failure of its write, the durable point that it moves on.
//   - A write is handed over only while no request of the page is pending; a pending request
//     lets the writes in flight end first, and then sends the batches block by block through
//     the control check, progress and write of every block, as without batches.
//   - A batch whose read failed is copied block by block as without batches (block read,
//     then the sector pass in a block that fails), with the unplug wait and the transient
//     retries of ReadSectors, once every batch before it was taken and with nothing written
//     meanwhile. The prefetcher starts no other read until that batch is done.
//   - A batch whose write failed is written again block by block through WriteSectors, which
//     tells the failing block and reports it with its first sector; the writes in flight end
//     first, so a drive that went away is waited for with nothing else under way.
//   - Progress is reported after the batch was written, block by block; a request the page
//     makes while it handles one of these reports is taken at the next block, as it would be.
// So a pause or a stop is taken within one request's time of being asked for, at the block
// where the checks would take it; a stop may leave the rest of the batches in flight written
// (past the point it reports, as a stop in a batch leaves the rest of that batch).
//
// A new image file is created empty and reads as zeros wherever nothing was written, so zero
// blocks of a batch are not written to it; it is given its full length before it is flushed.
// (Where the copy went back after a lost destination, zero blocks are written up to the point
// it had reached: the file may hold other data there.)
//
// The periodic flush (KeepDurable) is started once a batch was taken and its buffer given
// back: every write before it has ended then, so the flush makes a contiguous run of blocks
// durable. It runs on a thread of its own while batches are read and written on.
#include <algorithm>
#include <array>
#include <optional>

#include "engine/CloneDiskCore.h"

namespace {

// Requests in flight at most on each side, whatever a device would take: each holds a batch
// buffer. Devices that serve several requests at once reach their speed with four.
constexpr unsigned kMaxReadsInFlight = 4;
constexpr unsigned kMaxWritesInFlight = 4;
// The batch buffers together stay below this, whatever the devices' preferred request length.
constexpr uint64_t kMaxBatchMemoryBytes = uint64_t{48} << 20;
// Batches of 512-byte sectors are made of whole groups of this many blocks, so that every
// batch starts and ends on a 4 KiB boundary (63 x 512 x 8 bytes = 63 x 4 KiB).
constexpr uint32_t kAlignedBlockGroup = 8;

}  // namespace

// A batch the loop has taken from the prefetcher and not yet finished with.
struct CCloneDiskCore::TakenBatch {
    const CBlockPrefetcher::Batch* batch = nullptr;
    BatchWrite write = BatchWrite::Deferred;
    uint64_t ticket = 0;  // of the writer, for InFlight
};

// The batches taken, oldest first: at most one more than the writes in flight.
class CCloneDiskCore::TakenBatches {
public:
    bool Empty() const { return m_count == 0; }
    size_t Size() const { return m_count; }
    TakenBatch& Front() { return m_items[m_first]; }
    TakenBatch& Back() { return m_items[(m_first + m_count - 1) % m_items.size()]; }
    void Push(const TakenBatch& taken)
    {
        m_items[(m_first + m_count) % m_items.size()] = taken;
        ++m_count;
    }
    void Pop()
    {
        m_first = (m_first + 1) % m_items.size();
        --m_count;
    }

private:
    std::array<TakenBatch, kMaxWritesInFlight + 1> m_items{};
    size_t m_first = 0;
    size_t m_count = 0;
};

std::optional<CCloneDiskCore::Step> CCloneDiskCore::CopyInBatches(uint64_t firstBlock, uint64_t blocks)
{
    const std::shared_ptr<platform::IDevice> source = m_source.Get();
    const platform::IDevice::TransferShape reads = source ? source->PreferredTransfers()
                                                          : platform::IDevice::TransferShape{};
    const platform::IDevice::TransferShape writes =
        JobMode != kJobSurfaceScan && m_destination ? m_destination->PreferredTransfers()
                                                    : platform::IDevice::TransferShape{};
    const unsigned readers = std::clamp(reads.inFlight, 1u, kMaxReadsInFlight);
    const unsigned writers = JobMode == kJobSurfaceScan ? 1u : std::clamp(writes.inFlight, 1u, kMaxWritesInFlight);
    // Every read in flight and every batch taken (written, or waiting to be) has a buffer.
    const unsigned depth = readers + writers;
    const uint32_t perBatch = reads.requestBytes == 0 ? 1 : BlocksPerBatch(std::max(reads.requestBytes, writes.requestBytes), depth);
    // A resumed job goes block by block: it skips what the last run copied.
    if (perBatch > 1 && blocks > firstBlock + 1 && !m_rescue.Resuming()) {
        CBlockPrefetcher prefetcher;
        const auto read = [this](uint64_t firstSector, uint8_t* buffer, uint32_t length) {
            return ReadAhead(firstSector, buffer, length);
        };
        // Zero blocks of a new image are found on the readers' threads, in parallel.
        const CBlockPrefetcher::Shape shape{StartSector + firstBlock * SectorsPerBlock, blocks - firstBlock,
                                            SectorsPerBlock, BlockBytes, perBatch, depth, readers,
                                            JobMode == kJobCreateImage};
        // A batch of a new image is written in runs between its zero blocks: one per block at most.
        if ((JobMode == kJobSurfaceScan || m_writer.Start(writers, perBatch)) && prefetcher.Start(read, shape)) {
            const Step step = CopyBatches(prefetcher);
            m_writer.Stop();  // every write has ended before the prefetcher's buffers go
            return step;
        }
        m_writer.Stop();
        // Without the memory or the threads for batches the blocks go one by one.
    }
    return std::nullopt;
}

uint32_t CCloneDiskCore::BlocksPerBatch(size_t preferredRequestBytes, unsigned buffers) const
{
    if (BlockBytes == 0 || buffers == 0 || preferredRequestBytes <= BlockBytes)
        return 1;
    const uint64_t memoryPerBuffer = kMaxBatchMemoryBytes / buffers;
    const uint64_t wanted = std::min<uint64_t>(preferredRequestBytes, memoryPerBuffer);
    uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>(wanted / BlockBytes, UINT32_MAX / BlockBytes));
    if (blocks >= kAlignedBlockGroup)
        blocks -= blocks % kAlignedBlockGroup;
    return std::max<uint32_t>(blocks, 1);
}

// On the prefetcher's thread: one try, no waiting; a failure is dealt with by the loop.
bool CCloneDiskCore::ReadAhead(uint64_t firstSector, uint8_t* buffer, uint32_t length)
{
    const std::shared_ptr<platform::IDevice> source = m_source.Get();
    if (!source || !source->ReadAt(firstSector * SectorSize, buffer, length).ok())
        return false;
    // A batch read whole is written as read: its hashes are taken here, off the loop's thread.
    if (m_rescue.Verifying())
        m_rescue.HashAhead(firstSector, length / SectorSize, buffer);
    return true;
}

// Takes the batches in order: while there is room, the next one is taken and its write handed
// over; then the oldest is finished (its write's result, its progress, the periodic flush).
CCloneDiskCore::Step CCloneDiskCore::CopyBatches(CBlockPrefetcher& prefetcher)
{
    const size_t inFlight = JobMode == kJobSurfaceScan ? 1 : m_writer.Depth();
    TakenBatches taken;
    bool more = true;
    for (;;) {
        // A batch that goes block by block waits until everything before it was finished, and
        // nothing after it is written first; a pending request lets the writes in flight end.
        while (more && taken.Size() < inFlight &&
               (taken.Empty() || (taken.Back().write != BatchWrite::Deferred && !ControlRequestPending()))) {
            const CBlockPrefetcher::Batch* batch = prefetcher.Next();
            if (!batch) {
                more = false;
                break;
            }
            TakenBatch next{batch};
            if (batch->readOk && !ControlRequestPending()) {
                if (JobMode != kJobSurfaceScan && m_durable.LostWrites())
                    return Step::Rewind;
                next.write = SubmitBatch(*batch, next.ticket);
            }
            taken.Push(next);
        }
        if (taken.Empty())
            return Step::Continue;
        const TakenBatch oldest = taken.Front();
        // Taken before the buffer goes back: a reader may fill the batch's record again at once.
        const uint64_t endSector = oldest.batch->firstSector + uint64_t{oldest.batch->blocks} * SectorsPerBlock;
        Step step = FinishBatch(oldest);
        taken.Pop();
        // The buffer goes back first: the next batch is read while the destination flushes.
        prefetcher.Release();
        if (step == Step::Continue)
            step = KeepDurable(endSector);
        if (step != Step::Continue)
            return step;
    }
}

bool CCloneDiskCore::ControlRequestPending() const
{
    return PauseRequested || ResumeNoticePending || StopRequested;
}

// The oldest batch taken: its write's result, then its progress, or the batch block by block.
CCloneDiskCore::Step CCloneDiskCore::FinishBatch(const TakenBatch& taken)
{
    const CBlockPrefetcher::Batch& batch = *taken.batch;
    if (taken.write == BatchWrite::Deferred) {
        m_writer.WaitIdle();  // nothing is in flight behind a deferred batch; this is cheap
        return batch.readOk ? WriteBlocksOneByOne(batch) : CopyBlocksOneByOne(batch);
    }
    bool written = taken.write == BatchWrite::Done;
    if (taken.write == BatchWrite::InFlight)
        written = m_writer.Wait(taken.ticket).ok();
    SafePoint();
    if (!written) {
        // Found block by block; a drive that went away is waited for with nothing in flight.
        m_writer.WaitIdle();
        return WriteBlocksOneByOne(batch);
    }
    if (JobMode != kJobSurfaceScan && m_durable.LostWrites())
        return Step::Rewind;
    m_rescue.CopiedHashedAhead(batch.firstSector, uint64_t{batch.blocks} * SectorsPerBlock);
    for (uint32_t i = 0; i < batch.blocks; ++i) {
        if (ControlRequestPending()) {
            // A stop keeps what was written: the writes in flight end before it is taken.
            m_writer.WaitIdle();
            if (CheckControlRequests())
                return Step::EndRun;
        }
        CurrentSector = batch.firstSector + uint64_t{i} * SectorsPerBlock;
        ReportProgress();
    }
    return AbortRequested ? Step::EndRun : Step::Continue;
}

CCloneDiskCore::Step CCloneDiskCore::CopyBlocksOneByOne(const CBlockPrefetcher::Batch& batch)
{
    for (uint32_t i = 0; i < batch.blocks; ++i) {
        if (const Step step = CopyBlockAt(batch.firstSector + uint64_t{i} * SectorsPerBlock); step != Step::Continue)
            return step;
    }
    return Step::Continue;
}

// The blocks of a batch already read, each with its own control check, progress and write.
CCloneDiskCore::Step CCloneDiskCore::WriteBlocksOneByOne(const CBlockPrefetcher::Batch& batch)
{
    for (uint32_t i = 0; i < batch.blocks; ++i) {
        if (CheckControlRequests())
            return Step::EndRun;
        CurrentSector = batch.firstSector + uint64_t{i} * SectorsPerBlock;
        ReportProgress();
        if (const Step step = WriteBlock(CurrentSector, batch.data + size_t{i} * BlockBytes); step != Step::Continue)
            return step;
    }
    return Step::Continue;
}

// Hands the batch's write to the writer: the whole batch in as few runs as its data allows,
// the zero blocks of a new image left out. On the loop's thread, so the durable point learns
// of the write before it is under way.
CCloneDiskCore::BatchWrite CCloneDiskCore::SubmitBatch(const CBlockPrefetcher::Batch& batch, uint64_t& ticket)
{
    if (JobMode == kJobSurfaceScan)
        return BatchWrite::Done;
    platform::IDevice* destination = m_destination.get();
    if (!destination)
        return BatchWrite::Failed;
    const bool skipZeros = JobMode == kJobCreateImage;
    bool skipped = false;
    std::vector<CBatchWriter::Run>& runs = m_writer.Prepare();
    uint32_t runStart = 0;
    for (uint32_t i = 0; i <= batch.blocks; ++i) {
        const uint64_t blockSector = batch.firstSector + uint64_t{i} * SectorsPerBlock;
        const bool zero = i < batch.blocks && skipZeros && m_durable.MaySkipZeroBlock(blockSector) &&
                          batch.zeroBlocks[i] != 0;
        if (i < batch.blocks && !zero)
            continue;
        if (i > runStart) {
            const uint64_t offset = (batch.firstSector + uint64_t{runStart} * SectorsPerBlock) * SectorSize;
            m_durable.NoteWrite(blockSector);
            runs.push_back({offset, batch.data + size_t{runStart} * BlockBytes, size_t{i - runStart} * BlockBytes});
        }
        skipped |= zero;
        runStart = i + 1;
    }
    if (skipped)
        m_imageEndSector = std::max(m_imageEndSector, batch.firstSector + uint64_t{batch.blocks} * SectorsPerBlock);
    if (runs.empty())
        return BatchWrite::Done;
    ticket = m_writer.Submit(*destination);
    return BatchWrite::InFlight;
}

bool CCloneDiskCore::CompleteImageLength(uint64_t& firstMissingSector)
{
    if (m_imageEndSector == 0)
        return true;
    const uint64_t wanted = m_imageEndSector * SectorSize;
    int64_t size = -1;
    bool complete = false;
    if (m_destination) {
        const bool sized = m_destination->GetSize(size).ok() && size >= 0;
        complete = (sized && static_cast<uint64_t>(size) >= wanted) || m_destination->SetLength(wanted).ok();
    }
    if (complete) {
        m_imageEndSector = 0;
        return true;
    }
    firstMissingSector = size >= 0 ? std::min(static_cast<uint64_t>(size) / SectorSize, m_imageEndSector - 1)
                                   : m_imageEndSector - 1;
    return false;
}
