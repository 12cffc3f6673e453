// SPDX-License-Identifier: GPL-3.0-or-later
// The copy loop: the walk over the range in blocks, the sector pass of a block that cannot be
// read whole, the re-reads and the marker of a sector that stays unreadable, and the end of
// the range. Batches of blocks read ahead are in CopyBatches.cpp, the flushes that make the
// copy durable in Flushes.cpp.
#include <cstring>
#include <optional>
#include <utility>

#include "engine/CloneDiskCore.h"

int CCloneDiskCore::Run()
{
    if (IsRefused())
        return 0;
    PauseRequested = 0;
    StopRequested = 0;
    ResumeNoticePending = 0;
    JobFinished = 0;
    // The map exists before the job is said to have started (the engine wrote it when it was
    // made); a failure to write it again is one of the job's.
    m_rescue.Begin(m_rescueOptions, SourceSizeBytes > 0 ? static_cast<uint64_t>(SourceSizeBytes) : 0, SectorSize,
                   SectorsPerBlock, EndSector, JobMode != kJobSurfaceScan);
    Notify(WM_JOB_STARTED, StartSector);
    SaveMap(AreaStatus::Untried);
    if (m_leftOutBytes != 0)
        Notify(WM_PARTIAL_SECTOR_LEFT_OUT, EndSector);

    m_durable.Begin(StartSector, SectorSize, PeriodicFlushSpacing);
    m_durable.SetListener(&m_rescue);
    uint64_t from = StartSector;
    for (;;) {
        Step step = CopyRange(from);
        if (step == Step::Rewind) {
            from = TakeRewind();
            continue;
        }
        if (step == Step::Continue && m_rescue.Verifying())
            step = VerifyDestination();
        if (step == Step::Continue) {
            SaveMap(AreaStatus::Finished);
            FinishRange();
        } else {
            SaveMap(AreaStatus::Untried);  // given up on a drive: what is durable so far
        }
        return 1;
    }
}

// The walk from `from` (StartSector, or a block boundary the copy went back to) to the end of
// the range, with the final flush; FinishRange is left to the caller.
CCloneDiskCore::Step CCloneDiskCore::CopyRange(uint64_t from)
{
    if (m_rescue.Ordered())
        return CopyInRescueOrder();  // the passes start over from the map after a way back
    const uint64_t sectors = EndSector - StartSector;
    const uint64_t blocks = sectors / SectorsPerBlock;
    const uint64_t tail = sectors % SectorsPerBlock;
    if (const Step step = CopyBlocks((from - StartSector) / SectorsPerBlock, blocks); step != Step::Continue)
        return step;
    // The walk has reached the end of the last block: a range without a tail finishes there.
    CurrentSector = StartSector + blocks * SectorsPerBlock;
    // The tail is too short for a block; pause and stop wait for the end of the range, unless
    // they come while an unreadable sector is read again.
    for (uint64_t sector = EndSector - tail; sector < EndSector; ++sector) {
        CurrentSector = sector;
        ReportProgress();
        if (!m_rescue.Untried(sector))
            continue;  // a resumed job copied it before, or retries it below
        if (const Step step = CopySector(sector, false); step != Step::Continue)
            return step;
    }
    if (const Step step = CopyTrailingUnit(); step != Step::Continue)
        return step;
    if (const Step step = RetryFailedSectors(); step != Step::Continue)
        return step;
    return FlushAtEnd();
}

// The blocks of the range from `firstBlock` on: in batches where the source prefers long
// requests, else one by one, each followed by the periodic flush when it is due.
CCloneDiskCore::Step CCloneDiskCore::CopyBlocks(uint64_t firstBlock, uint64_t blocks)
{
    if (const std::optional<Step> batched = CopyInBatches(firstBlock, blocks))
        return *batched;
    for (uint64_t block = firstBlock; block < blocks; ++block) {
        const uint64_t firstSector = StartSector + block * SectorsPerBlock;
        Step step = m_rescue.Resuming() ? CopyPlannedBlock(firstSector) : CopyBlockAt(firstSector);
        if (step == Step::Continue)
            step = KeepDurable(firstSector + SectorsPerBlock);
        if (step != Step::Continue)
            return step;
    }
    return Step::Continue;
}

CCloneDiskCore::Step CCloneDiskCore::CopyBlockAt(uint64_t firstSector)
{
    if (CheckControlRequests())
        return Step::EndRun;
    CurrentSector = firstSector;
    ReportProgress();
    return CopyBlock(firstSector);
}

CCloneDiskCore::Step CCloneDiskCore::CopyBlock(uint64_t firstSector)
{
    uint8_t* block = m_blockBuffer.data();
    if (ReadSectors(firstSector, block, BlockBytes))
        return WriteBlock(firstSector, block);
    if (AbortRequested)
        return Step::EndRun;
    for (uint64_t sector = firstSector; sector < firstSector + SectorsPerBlock; ++sector) {
        if (const Step step = CopySector(sector, true); step != Step::Continue)
            return step;
    }
    return Step::Continue;
}

// One block read whole: written (not in a surface scan), a failure reported at its first sector.
CCloneDiskCore::Step CCloneDiskCore::WriteBlock(uint64_t firstSector, const uint8_t* data)
{
    if (JobMode != kJobSurfaceScan) {
        const IoOutcome written = Transfer(IoOp::WriteDestination, firstSector, nullptr, data, BlockBytes);
        if (written == IoOutcome::Rewind)
            return Step::Rewind;
        if (written == IoOutcome::Failed) {
            // A write that failed because the user gave up on the drive is no write error.
            if (!AbortRequested)
                ReportSectorError(WM_WRITE_ERROR, firstSector);
            return AbortRequested ? Step::EndRun : Step::Continue;
        }
    }
    m_rescue.Copied(firstSector, SectorsPerBlock, data);
    return AbortRequested ? Step::EndRun : Step::Continue;
}

CCloneDiskCore::Step CCloneDiskCore::CopySector(uint64_t sector, bool inBlockPass, uint32_t length)
{
    if (inBlockPass && CheckControlRequests())
        return Step::EndRun;
    uint8_t* buffer = m_sectorBuffer.data();
    if (ReadSectors(sector, buffer, length))
        return WriteSector(sector, length);
    if (AbortRequested)
        return Step::EndRun;
    if (RetryCount == 0) {
        if (inBlockPass && CheckControlRequests())
            return Step::EndRun;
        return MarkBadSector(sector, SectorMarker::NoRetries, length);
    }
    for (int32_t reread = 0; reread < RetryCount; ++reread) {
        // Pause and stop are taken between two reads of the sector, in the tail too: however
        // many re-reads are set, the job can be stopped. A stopped sector keeps no marker.
        if (CheckControlRequests())
            return Step::EndRun;
        if (ReadSectors(sector, buffer, length)) {
            if (inBlockPass && CheckControlRequests())
                return Step::EndRun;
            return WriteSector(sector, length);
        }
        // Giving up on an unplugged drive ends the job; the sector is not bad.
        if (AbortRequested)
            return Step::EndRun;
    }
    return MarkBadSector(sector, SectorMarker::AfterRetries, length);
}

CCloneDiskCore::Step CCloneDiskCore::MarkBadSector(uint64_t sector, SectorMarker marker, uint32_t length)
{
    ReportSectorError(WM_BAD_SECTOR, sector);
    FillSectorMarker(m_sectorBuffer.data(), length, marker);
    m_markingBad = true;
    const Step step = WriteSector(sector, length);
    m_markingBad = false;
    return step;
}

CCloneDiskCore::Step CCloneDiskCore::WriteSector(uint64_t sector, uint32_t length)
{
    if (JobMode == kJobSurfaceScan) {
        m_rescue.SectorCopied(sector, length, m_sectorBuffer.data(), m_markingBad);
        return Step::Continue;
    }
    const IoOutcome written =
        length == SectorSize ? Transfer(IoOp::WriteDestination, sector, nullptr, m_sectorBuffer.data(), SectorSize)
                             : WritePartialSector(sector, length);
    if (written == IoOutcome::Done)
        m_rescue.SectorCopied(sector, length, m_sectorBuffer.data(), m_markingBad);
    return AfterDestinationRequest(written, sector);
}

// What a write or flush of the destination means for the loop: a replaced destination sends
// it back, a failure is a write error at `sectorOnFailure`, unless it failed because the user
// gave up waiting for the drive: that ends the run without one.
CCloneDiskCore::Step CCloneDiskCore::AfterDestinationRequest(IoOutcome outcome, uint64_t sectorOnFailure)
{
    if (outcome == IoOutcome::Rewind)
        return Step::Rewind;
    if (outcome == IoOutcome::Failed) {
        if (AbortRequested)
            return Step::EndRun;  // given up on the drive: not a write error
        ReportSectorError(WM_WRITE_ERROR, sectorOnFailure);
    }
    return Step::Continue;
}

// The first `length` bytes of the sector buffer into destination sector `sector`, whose other
// bytes keep what they hold: the sector is read, patched and written whole (a drive takes only
// whole sectors). The block buffer, free once the blocks are done, holds the sector meanwhile.
// A sector that cannot be read cannot be patched, and is not written.
CCloneDiskCore::IoOutcome CCloneDiskCore::WritePartialSector(uint64_t sector, uint32_t length)
{
    uint8_t* whole = m_blockBuffer.data();
    if (const IoOutcome read = Transfer(IoOp::ReadDestination, sector, whole, nullptr, SectorSize);
        read != IoOutcome::Done)
        return read;
    std::memcpy(whole, m_sectorBuffer.data(), length);
    return Transfer(IoOp::WriteDestination, sector, nullptr, whole, SectorSize);
}

// The source's last bytes when they end inside a job sector (m_trailingBytes): copied like a
// tail sector of that length into the destination's sector EndSector, whose bytes past the
// source's end are kept. No progress is reported for it and CurrentSector stays where the
// range ended, so the messages of the whole sectors are those of a source without it.
CCloneDiskCore::Step CCloneDiskCore::CopyTrailingUnit()
{
    if (m_trailingBytes == 0 || m_rescue.PlanFor(EndSector, 1) == CRescueTracker::Plan::Skip)
        return Step::Continue;
    return CopySector(EndSector, false, m_trailingBytes);
}

// WM_BAD_SECTOR and WM_WRITE_ERROR. After the copy went back to its durable point, a sector
// met again is reported again only if it was not reported before the copy went back.
void CCloneDiskCore::ReportSectorError(uint32_t message, uint64_t sector)
{
    if (JobMode != kJobSurfaceScan && !m_durable.ShouldReport(sector, message))
        return;
    Notify(message, sector);
}

void CCloneDiskCore::FinishRange()
{
    // A worker resumed in the job's last sectors (after a drive came back there), which are
    // not checked for requests, still reports the resume before the end.
    if (ResumeNoticePending.exchange(0))
        Notify(WM_JOB_RESUMED, CurrentSector);
    JobFinished = 1;
    Notify(WM_JOB_FINISHED, CurrentSector);
    LastSourceCell = 0;
    LastDestinationCell = 0;
    CurrentSector = StartSector;
}
