// SPDX-License-Identifier: GPL-3.0-or-later
// The passes of a job with good data first (RescueOrder.h): which sectors each reads, in which
// direction, and what it marks in the map. The passes walk the tracker's working map, so a job
// resumed from a map goes on with the pass its areas call for.
//
// Durability: pass 1 walks forward and is made durable as the plain copy is, by the periodic
// flush (KeepDurable). The passes after it write out of order; what they wrote enters the map
// with a flush of everything, every kLaterPassFlushInterval and at the end.
#include <algorithm>
#include <chrono>

#include "engine/CloneDiskCore.h"
#include "engine/RescueOrder.h"

namespace {

// The jumps of the first passes: from 64 KiB up to 1 GiB, and never more than 1/64 of the drive.
constexpr uint64_t kSmallestSkipBytes = uint64_t{64} << 10;
constexpr uint64_t kLargestSkipBytes = uint64_t{1} << 30;
constexpr uint64_t kLargestSkipShare = 64;
// The long reads of the first passes: a failed one leaves this much for trimming, which reads
// it in blocks (16 blocks: 504 KiB of 512-byte sectors).
constexpr uint32_t kLongReadBlocks = 16;
// The passes after the first make what they wrote durable this often.
constexpr auto kLaterPassFlushInterval = std::chrono::seconds(2);
// The pass numbers the map's status line gives.
constexpr int kForwardPass = 1;
constexpr int kBackwardPass = 2;
constexpr int kSweepPass = 3;

uint64_t NowNanoseconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

// The sectors [first, end) of the next area with `status` at or after `sector` (forward), or
// before it (backward), within the job's whole sectors.
std::optional<CCloneDiskCore::SectorSpan> CCloneDiskCore::NextSpan(AreaStatus status, uint64_t sector,
                                                                    bool forward) const
{
    const CRescueMap& work = m_rescue.Work();
    const std::optional<MapArea> area =
        forward ? work.NextWith(sector * SectorSize, status) : work.PreviousWith(sector * SectorSize, status);
    if (!area)
        return std::nullopt;
    SectorSpan span{area->pos / SectorSize, std::min(EndSector, (area->pos + area->size + SectorSize - 1) / SectorSize)};
    if (forward)
        span.first = std::max(span.first, sector);
    else
        span.end = std::min(span.end, sector);
    if (span.first >= span.end)
        return std::nullopt;  // only the trailing part of a sector, copied at the end
    return span;
}

CCloneDiskCore::Step CCloneDiskCore::CopyInRescueOrder()
{
    if (m_runBuffer.empty()) {
        const std::shared_ptr<platform::IDevice> source = m_source.Get();
        const uint32_t blocks =
            std::min(kLongReadBlocks, BlocksPerBatch(source ? source->PreferredTransfers().requestBytes : 0, 1));
        if (blocks > 1 && m_runBuffer.Allocate(size_t{blocks} * BlockBytes))
            m_runSectors = uint64_t{blocks} * SectorsPerBlock;
    }
    m_laterPassFlushDue = 0;
    Step step = CopyPass(kForwardPass, true);
    if (step == Step::Continue)
        step = EndFirstPass();
    if (step == Step::Continue)
        step = CopyPass(kBackwardPass, true);
    if (step == Step::Continue)
        step = CopyPass(kSweepPass, false);
    if (step == Step::Continue)
        step = TrimPass();
    if (step == Step::Continue)
        step = ScrapePass();
    for (int32_t pass = 1; pass <= RetryCount && step == Step::Continue; ++pass)
        step = RereadPass(pass);
    if (step == Step::Continue && m_trailingBytes != 0 &&
        m_rescue.Work().StatusAt(EndSector * SectorSize) != AreaStatus::Finished)
        step = CopySector(EndSector, false, m_trailingBytes);
    if (step != Step::Continue)
        return step;
    // The end is reported where the plain walk ends: the last sector of a tail, else the end.
    CurrentSector = (EndSector - StartSector) % SectorsPerBlock != 0 ? EndSector - 1 : EndSector;
    m_rescue.SetPosition(EndSector, AreaStatus::Finished);
    return FlushAtEnd();
}

// The first passes: forward (pass 1) or backward (pass 2) over the untried areas with the jumps,
// or forward without them (the sweep).
CCloneDiskCore::Step CCloneDiskCore::CopyPass(int pass, bool skipping)
{
    const bool forward = pass != kBackwardPass;
    const uint64_t driveSectors = EndSector - StartSector;
    CSkipRule skip(std::max<uint64_t>(1, kSmallestSkipBytes / SectorSize),
                   std::min(kLargestSkipBytes / SectorSize, driveSectors / kLargestSkipShare));
    CReadPace pace;
    const bool longRuns = !m_runBuffer.empty();
    uint8_t* buffer = longRuns ? m_runBuffer.data() : m_blockBuffer.data();
    const uint64_t runSectors = longRuns ? m_runSectors : SectorsPerBlock;
    // After trouble the next read is one block long: a failing block costs the drive as much
    // as a failing long read, but marks less for trimming.
    bool careful = false;
    uint64_t at = forward ? StartSector : EndSector;
    while (const std::optional<SectorSpan> span = NextSpan(AreaStatus::Untried, at, forward)) {
        at = forward ? span->first : span->end;
        while (forward ? at < span->end : at > span->first) {
            if (CheckControlRequests())
                return Step::EndRun;
            const uint64_t room = forward ? span->end - at : at - span->first;
            const uint64_t sectors = std::min(room, careful ? uint64_t{SectorsPerBlock} : runSectors);
            const uint64_t first = forward ? at : at - sectors;
            CurrentSector = first;
            if (forward)
                ReportProgress();
            m_rescue.SetPosition(first, AreaStatus::Untried, pass);
            const uint64_t started = NowNanoseconds();
            const bool read = ReadSectors(first, buffer, static_cast<uint32_t>(sectors * SectorSize));
            const uint64_t took = NowNanoseconds() - started;
            if (AbortRequested)
                return Step::EndRun;
            uint64_t jump = 0;
            if (read) {
                if (const Step step = WriteRun(first, sectors, buffer); step != Step::Continue)
                    return step;
                careful = false;
                if (skipping && pace.Slow(sectors * SectorSize, took))
                    jump = skip.Trouble();
                else
                    skip.WentWell();
            } else {
                // Not read again now: the trimming finds its good blocks and sectors.
                m_rescue.Tried(first, sectors, AreaStatus::NonTrimmed);
                careful = true;
                jump = skipping ? skip.Trouble() : 0;
            }
            jump = std::min(jump, room - sectors);
            at = forward ? at + sectors + jump : at - sectors - jump;
            const Step step = pass == kForwardPass ? KeepDurable(at) : KeepLaterPassDurable();
            if (step != Step::Continue)
                return step;
        }
    }
    return Step::Continue;
}

// One run read whole: written (not in a surface scan); a write that fails leaves it untried,
// with a write error at its first sector.
CCloneDiskCore::Step CCloneDiskCore::WriteRun(uint64_t firstSector, uint64_t sectors, const uint8_t* data)
{
    if (JobMode != kJobSurfaceScan) {
        const IoOutcome written = Transfer(IoOp::WriteDestination, firstSector, nullptr, data,
                                           static_cast<uint32_t>(sectors * SectorSize));
        if (written != IoOutcome::Done)
            return AfterDestinationRequest(written, firstSector);
    }
    m_rescue.CopiedRun(firstSector, sectors, data);
    return AbortRequested ? Step::EndRun : Step::Continue;
}

// Pass 1 is done: everything it wrote is made durable and enters the map; the passes after it
// write out of order.
CCloneDiskCore::Step CCloneDiskCore::EndFirstPass()
{
    if (const Step step = CollectFlush(); step != Step::Continue)
        return step;
    m_rescue.BeginLaterPasses();
    return FlushLaterPasses();
}

CCloneDiskCore::Step CCloneDiskCore::KeepLaterPassDurable()
{
    const uint64_t now = NowNanoseconds();
    if (m_laterPassFlushDue == 0)
        m_laterPassFlushDue = now + std::chrono::nanoseconds(kLaterPassFlushInterval).count();
    if (now < m_laterPassFlushDue)
        return Step::Continue;
    m_laterPassFlushDue = 0;
    return FlushLaterPasses();
}

// A flush of everything written so far; then it all enters the map.
CCloneDiskCore::Step CCloneDiskCore::FlushLaterPasses()
{
    if (JobMode == kJobSurfaceScan)
        return Step::Continue;
    const IoOutcome flushed = Transfer(IoOp::FlushDestination, CurrentSector, nullptr, nullptr, 0);
    if (flushed == IoOutcome::Done) {
        m_rescue.AllDurable();
        ShowMapError();
    }
    return AfterDestinationRequest(flushed, CurrentSector);
}

// Each not-trimmed area: first, for every area, block by block from its front, jumping over
// each failing patch (the good blocks of a failed long read are safe soon, with one failing
// read a patch); then, for every patch left, sector by sector from both edges up to the first
// unreadable sector. What lies between is left for scraping.
CCloneDiskCore::Step CCloneDiskCore::TrimPass()
{
    for (const bool inBlocks : {true, false}) {
        uint64_t at = StartSector;
        while (const std::optional<SectorSpan> span = NextSpan(AreaStatus::NonTrimmed, at, true)) {
            uint64_t first = span->first;
            uint64_t end = span->end;
            if (const Step step = TrimEdge(first, end, true, inBlocks); step != Step::Continue)
                return step;
            // The blocks past a patch were read on from the front (TrimPastPatch); what is left
            // not trimmed are the patches, each an area of its own for the edge sectors.
            if (!inBlocks) {
                if (const Step step = TrimEdge(first, end, false, inBlocks); step != Step::Continue)
                    return step;
                if (const Step step = SweepMiddle(first, end); step != Step::Continue)
                    return step;
            }
            at = span->end;
        }
    }
    return Step::Continue;
}

// One edge of the not-trimmed sectors [first, end), block by block up to a block that fails,
// or sector by sector up to a sector that does not read: moves `first` (forward) or `end` past
// what it copied (and the unreadable sector it stopped at).
CCloneDiskCore::Step CCloneDiskCore::TrimEdge(uint64_t& first, uint64_t& end, bool forward, bool inBlocks)
{
    uint8_t* block = m_blockBuffer.data();
    while (inBlocks && first < end) {
        if (CheckControlRequests())
            return Step::EndRun;
        const uint64_t sectors = std::min<uint64_t>(SectorsPerBlock, end - first);
        const uint64_t from = forward ? first : end - sectors;
        CurrentSector = from;
        m_rescue.SetPosition(from, AreaStatus::NonTrimmed, 1);
        if (!ReadSectors(from, block, static_cast<uint32_t>(sectors * SectorSize)))
            return AbortRequested ? Step::EndRun : forward ? TrimPastPatch(from + sectors, end) : Step::Continue;
        if (const Step step = WriteRun(from, sectors, block); step != Step::Continue)
            return step;
        (forward ? first += sectors : end -= sectors);
        if (const Step step = KeepLaterPassDurable(); step != Step::Continue)
            return step;
    }
    bool bad = false;
    while (!inBlocks && first < end && !bad) {
        if (const Step step = TrySector(forward ? first : end - 1, AreaStatus::NonTrimmed, bad); step != Step::Continue)
            return step;
        (forward ? ++first : --end);
    }
    return Step::Continue;
}

// The front edge's blocks met a failing block ending at `from`: the patch in it is jumped over
// (one block, then twice as far while blocks keep failing) and the blocks after it are read on,
// so that the area's good data past the patch is safe without its back edge being searched.
// The blocks jumped over and the failing ones stay not trimmed; `end` is not moved.
CCloneDiskCore::Step CCloneDiskCore::TrimPastPatch(uint64_t from, uint64_t end)
{
    CSkipRule skip(SectorsPerBlock, std::max<uint64_t>(SectorsPerBlock, end - from));
    uint8_t* block = m_blockBuffer.data();
    for (uint64_t at = std::min(end, from + skip.Trouble()); at < end;) {
        if (CheckControlRequests())
            return Step::EndRun;
        const uint64_t sectors = std::min<uint64_t>(SectorsPerBlock, end - at);
        CurrentSector = at;
        m_rescue.SetPosition(at, AreaStatus::NonTrimmed, 1);
        if (ReadSectors(at, block, static_cast<uint32_t>(sectors * SectorSize))) {
            if (const Step step = WriteRun(at, sectors, block); step != Step::Continue)
                return step;
            skip.WentWell();
            at += sectors;
        } else if (AbortRequested) {
            return Step::EndRun;
        } else {
            at = std::min(end, at + sectors + skip.Trouble());
        }
        if (const Step step = KeepLaterPassDurable(); step != Step::Continue)
            return step;
    }
    return Step::Continue;
}

// What trimming left of an area: a patch's inside (up to kPatchBlocks blocks) is left for
// scraping as it is; more than that may hold good data between two patches of one long read,
// so it is read block by block first, and only the blocks that fail are left for scraping.
CCloneDiskCore::Step CCloneDiskCore::SweepMiddle(uint64_t first, uint64_t end)
{
    constexpr uint64_t kPatchBlocks = 2;
    if (end - first <= kPatchBlocks * SectorsPerBlock) {
        if (first < end)
            m_rescue.Tried(first, end - first, AreaStatus::NonScraped);
        return Step::Continue;
    }
    uint8_t* block = m_blockBuffer.data();
    for (uint64_t from = first; from < end;) {
        if (CheckControlRequests())
            return Step::EndRun;
        const uint64_t sectors = std::min<uint64_t>(SectorsPerBlock, end - from);
        CurrentSector = from;
        m_rescue.SetPosition(from, AreaStatus::NonTrimmed, 1);
        if (ReadSectors(from, block, static_cast<uint32_t>(sectors * SectorSize))) {
            if (const Step step = WriteRun(from, sectors, block); step != Step::Continue)
                return step;
        } else if (AbortRequested) {
            return Step::EndRun;
        } else {
            m_rescue.Tried(from, sectors, AreaStatus::NonScraped);
        }
        from += sectors;
        if (const Step step = KeepLaterPassDurable(); step != Step::Continue)
            return step;
    }
    return Step::Continue;
}

CCloneDiskCore::Step CCloneDiskCore::ScrapePass()
{
    uint64_t at = StartSector;
    while (const std::optional<SectorSpan> span = NextSpan(AreaStatus::NonScraped, at, true)) {
        for (uint64_t sector = span->first; sector < span->end; ++sector) {
            bool bad = false;
            if (const Step step = TrySector(sector, AreaStatus::NonScraped, bad); step != Step::Continue)
                return step;
        }
        at = span->end;
    }
    return Step::Continue;
}

// Re-read pass `pass` of RetryCount over the unreadable sectors; after the last one, a sector
// that still does not read is given up.
CCloneDiskCore::Step CCloneDiskCore::RereadPass(int pass)
{
    const bool last = pass == RetryCount;
    uint64_t at = StartSector;
    while (const std::optional<SectorSpan> span = NextSpan(AreaStatus::Bad, at, true)) {
        for (uint64_t sector = span->first; sector < span->end; ++sector) {
            if (CheckControlRequests())
                return Step::EndRun;
            CurrentSector = sector;
            m_rescue.SetPosition(sector, AreaStatus::Bad, pass);
            uint8_t* buffer = m_sectorBuffer.data();
            if (ReadSectors(sector, buffer, SectorSize)) {
                m_rescue.Rewritten(sector);
                if (const Step step = WriteSector(sector, SectorSize); step != Step::Continue)
                    return step;
            } else if (AbortRequested) {
                return Step::EndRun;
            } else if (last) {
                m_rescue.Rewritten(sector);
                if (const Step step = MarkUnreadable(sector, true); step != Step::Continue)
                    return step;
            }
            if (const Step step = KeepLaterPassDurable(); step != Step::Continue)
                return step;
        }
        at = span->end;
    }
    return Step::Continue;
}

// One read of one sector in trimming or scraping: copied, or unreadable (`bad`).
CCloneDiskCore::Step CCloneDiskCore::TrySector(uint64_t sector, AreaStatus phase, bool& bad)
{
    if (CheckControlRequests())
        return Step::EndRun;
    CurrentSector = sector;
    m_rescue.SetPosition(sector, phase, 1);
    if (ReadSectors(sector, m_sectorBuffer.data(), SectorSize)) {
        bad = false;
        if (const Step step = WriteSector(sector, SectorSize); step != Step::Continue)
            return step;
        return KeepLaterPassDurable();
    }
    if (AbortRequested)
        return Step::EndRun;
    bad = true;
    if (const Step step = MarkUnreadable(sector, RetryCount == 0); step != Step::Continue)
        return step;
    return KeepLaterPassDurable();
}

// A sector that did not read: its marker goes where its data would have gone, and, once it is
// given up (no re-reads left), it is reported.
CCloneDiskCore::Step CCloneDiskCore::MarkUnreadable(uint64_t sector, bool givenUp)
{
    if (givenUp)
        ReportSectorError(WM_BAD_SECTOR, sector);
    const bool reread = givenUp && RetryCount > 0;
    FillSectorMarker(m_sectorBuffer.data(), SectorSize, reread ? SectorMarker::AfterRetries : SectorMarker::NoRetries);
    m_markingBad = true;
    const Step step = WriteSector(sector, SectorSize);
    m_markingBad = false;
    return step;
}
