// The copy loop in batches: where the source moves data best in long requests, whole blocks
// are read several at a time, ahead of the loop on the prefetcher's threads, and each batch is
// written to the destination with one request while the next ones are being read.
//
// The page sees what it sees without batches: the same messages in the same order, with the
// same CurrentSector. What lets that hold:
//   - Nothing but reading happens ahead. A batch is written only when the loop has reached
//     it, and only when no request of the page is pending; a pending request sends the batch
//     block by block through the control check, progress and write of every block.
//   - A batch whose read failed is copied block by block as without batches (block read,
//     then the sector pass in a block that fails), with the unplug wait and the transient
//     retries of ReadSectors. The prefetcher starts no other read until that batch is done.
//   - A batch whose write failed is written again block by block through WriteSectors, which
//     tells the failing block and reports it with its first sector.
//   - Progress is reported after the batch was written, block by block; a request the page
//     makes while it handles one of these reports is taken at the next block, as it would be.
// So a pause or a stop is taken within one batch of being asked for, at the block where the
// checks would take it; a stop may leave the rest of the current batch written.
//
// A new image file is created empty and reads as zeros wherever nothing was written, so zero
// blocks of a batch are not written to it; it is given its full length before it is flushed.
// (Where the copy went back after a lost destination, zero blocks are written up to the point
// it had reached: the file may hold other data there.)
//
// The periodic flush (KeepDurable) is started after a batch was written and its buffer given
// back; it runs on a thread of its own while batches are read and written on.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/CloneDiskCore.h"

namespace {

// Reads in flight at most, whatever the source would take: each holds a batch buffer.
constexpr unsigned kMaxReadsInFlight = 2;
// Batches of 512-byte sectors are made of whole groups of this many blocks, so that every
// batch starts and ends on a 4 KiB boundary (63 x 512 x 8 bytes = 63 x 4 KiB).
constexpr uint32_t kAlignedBlockGroup = 8;

bool IsAllZero(const uint8_t* bytes, size_t length)
{
    return length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

}  // namespace

std::optional<CCloneDiskCore::Step> CCloneDiskCore::CopyInBatches(uint64_t firstBlock, uint64_t blocks)
{
    const std::shared_ptr<platform::IDevice> source = m_source.Get();
    const platform::IDevice::TransferShape preferred = source ? source->PreferredTransfers()
                                                              : platform::IDevice::TransferShape{};
    const uint32_t perBatch = BlocksPerBatch(preferred.requestBytes);
    if (perBatch > 1 && blocks > firstBlock + 1) {
        CBlockPrefetcher prefetcher;
        const auto read = [this](uint64_t firstSector, uint8_t* buffer, uint32_t length) {
            return ReadAhead(firstSector, buffer, length);
        };
        // The reads in flight, and one more buffer for the batch the loop is writing.
        const unsigned readers = std::clamp(preferred.inFlight, 1u, kMaxReadsInFlight);
        const CBlockPrefetcher::Shape shape{StartSector + firstBlock * SectorsPerBlock, blocks - firstBlock,
                                            SectorsPerBlock, BlockBytes, perBatch, readers + 1, readers};
        if (prefetcher.Start(read, shape))
            return CopyBatches(prefetcher);
        // Without the memory or the thread for batches the blocks go one by one.
    }
    return std::nullopt;
}

uint32_t CCloneDiskCore::BlocksPerBatch(size_t preferredRequestBytes) const
{
    if (BlockBytes == 0 || preferredRequestBytes <= BlockBytes)
        return 1;
    uint32_t blocks =
        static_cast<uint32_t>(std::min<size_t>(preferredRequestBytes / BlockBytes, UINT32_MAX / BlockBytes));
    if (blocks >= kAlignedBlockGroup)
        blocks -= blocks % kAlignedBlockGroup;
    return blocks;
}

// On the prefetcher's thread: one try, no waiting; a failure is dealt with by the loop.
bool CCloneDiskCore::ReadAhead(uint64_t firstSector, uint8_t* buffer, uint32_t length)
{
    const std::shared_ptr<platform::IDevice> source = m_source.Get();
    return source && source->ReadAt(firstSector * SectorSize, buffer, length).ok();
}

CCloneDiskCore::Step CCloneDiskCore::CopyBatches(CBlockPrefetcher& prefetcher)
{
    while (const CBlockPrefetcher::Batch* batch = prefetcher.Next()) {
        const uint64_t endSector = batch->firstSector + uint64_t{batch->blocks} * SectorsPerBlock;
        Step step = batch->readOk ? CommitBatch(*batch) : CopyBlocksOneByOne(*batch);
        // The buffer goes back first: the next batch is read while the destination flushes.
        prefetcher.Release();
        if (step == Step::Continue)
            step = KeepDurable(endSector);
        if (step != Step::Continue)
            return step;
    }
    return Step::Continue;
}

bool CCloneDiskCore::ControlRequestPending() const
{
    return PauseRequested || ResumeNoticePending || StopRequested;
}

CCloneDiskCore::Step CCloneDiskCore::CommitBatch(const CBlockPrefetcher::Batch& batch)
{
    SafePoint();
    if (ControlRequestPending())
        return WriteBlocksOneByOne(batch);
    if (JobMode != kJobSurfaceScan) {
        if (m_durable.LostWrites())
            return Step::Rewind;
        if (!WriteBatch(batch))
            return WriteBlocksOneByOne(batch);
    }
    for (uint32_t i = 0; i < batch.blocks; ++i) {
        if (i > 0 && ControlRequestPending() && CheckControlRequests())
            return Step::EndRun;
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

// The whole batch in as few requests as its data allows, each tried once; false when one
// failed (the loop then finds the failing block). The zero blocks of a new image are skipped.
bool CCloneDiskCore::WriteBatch(const CBlockPrefetcher::Batch& batch)
{
    platform::IDevice* destination = m_destination.get();
    if (!destination)
        return false;
    const bool skipZeros = JobMode == kJobCreateImage;
    bool skipped = false;
    uint32_t runStart = 0;
    for (uint32_t i = 0; i <= batch.blocks; ++i) {
        const uint64_t blockSector = batch.firstSector + uint64_t{i} * SectorsPerBlock;
        const bool zero = i < batch.blocks && skipZeros && m_durable.MaySkipZeroBlock(blockSector) &&
                          IsAllZero(batch.data + size_t{i} * BlockBytes, BlockBytes);
        if (i < batch.blocks && !zero)
            continue;
        if (i > runStart) {
            const uint64_t offset = (batch.firstSector + uint64_t{runStart} * SectorsPerBlock) * SectorSize;
            const size_t length = size_t{i - runStart} * BlockBytes;
            m_durable.NoteWrite(blockSector);
            if (!destination->WriteAt(offset, batch.data + size_t{runStart} * BlockBytes, length))
                return false;
        }
        skipped |= zero;
        runStart = i + 1;
    }
    if (skipped)
        m_imageEndSector = std::max(m_imageEndSector, batch.firstSector + uint64_t{batch.blocks} * SectorsPerBlock);
    return true;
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
