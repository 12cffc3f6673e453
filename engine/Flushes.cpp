// SPDX-License-Identifier: GPL-3.0-or-later
// The flushes of the copy: the periodic flush that moves the durable point on (DurablePoint.h),
// the flush at the end of the range and at a stop, the flush of a destination handle that is
// replaced, and the way back to the durable point when a replaced destination lost writes.
//
// The periodic flush runs on the flusher's thread while the loop copies on (a flush in the
// loop would hold the source's reading up while the destination writes out). Going back
// reads the source again from the durable point, a block boundary. Progress is silent until
// the walk passes the cells already reported (LastSourceCell and LastDestinationCell only
// grow).
#include "engine/CloneDiskCore.h"

using platform::IoError;

namespace {

// How often the copy writes a span again whose writes its file system lost, before it counts
// them as lost.
constexpr uint32_t kLostWritesRewrites = 1;

}  // namespace

// Before a destination handle is let go: what it took is made durable if it still can be. A
// handle of a drive that went away cannot; what it took since the copy's last durable point
// may be lost, and the copy goes back there (CDurablePoint::LostWrites). A handle that has
// answered "gone" before, or whose periodic flush failed and was not looked at yet, counts as
// such even when this flush succeeds: the system tells an open file of a failed write-back
// only once.
void CCloneDiskCore::FlushReplacedDestination(bool periodicFlushFailed)
{
    // Batch writes still under way on the handle end first; the flush then covers them.
    m_writer.WaitIdle();
    if (!m_destination)
        return;
    const bool toldLost = m_destinationGone || periodicFlushFailed;
    if (!m_destination->Flush().ok() || toldLost)
        m_durable.NoteReplacedUnflushed();
}

// "Completed" must mean the data is on the destination. A failed flush may have lost any
// sector written so far; it is reported at the last sector of the range. A destination that
// went away is waited for like a write, and a replaced one sends the copy back.
CCloneDiskCore::Step CCloneDiskCore::FlushAtEnd()
{
    if (JobMode == kJobSurfaceScan)
        return Step::Continue;
    if (const Step step = CollectFlush(); step != Step::Continue)
        return step;
    uint64_t firstMissingSector = 0;
    if (!CompleteImageLength(firstMissingSector))
        Notify(WM_WRITE_ERROR, firstMissingSector);
    const uint64_t lastSector = EndSector > StartSector ? EndSector - 1 : StartSector;
    const IoOutcome flushed = Transfer(IoOp::FlushDestination, lastSector, nullptr, nullptr, 0);
    if (flushed == IoOutcome::Done) {
        // Writes the file system lost cannot be made good any more: they are write errors, and
        // the map keeps only what was durable before.
        if (!FileSystemKeptWrites(lastSector)) {
            Notify(WM_WRITE_ERROR, lastSector);
            return Step::Continue;
        }
        m_rescue.AllDurable();
        ShowMapError();
    }
    return AfterDestinationRequest(flushed, lastSector);
}

// A stop keeps what was copied before it: one flush, no waiting; a failure is a write error at
// the given sector.
void CCloneDiskCore::FlushDestination(uint64_t sectorOnFailure)
{
    if (JobMode == kJobSurfaceScan)
        return;
    m_writer.WaitIdle();  // what batches in flight write is kept too
    // A periodic flush that failed lost data its span held; the flush below would not tell.
    if (const auto flushed = m_flusher.Collect(); flushed && !flushed->status.ok())
        ReportSectorError(WM_WRITE_ERROR, flushed->sector - 1);
    uint64_t firstMissingSector = 0;
    if (!CompleteImageLength(firstMissingSector))
        Notify(WM_WRITE_ERROR, firstMissingSector);
    if (!m_destination || !m_destination->Flush() || !FileSystemKeptWrites(sectorOnFailure))
        Notify(WM_WRITE_ERROR, sectorOnFailure);
    else
        m_rescue.AllDurable();
}

bool CCloneDiskCore::FileSystemKeptWrites(uint64_t sector)
{
    if (!m_fileSystemWatch || m_fileSystemWatch->Check().ok())
        return true;
    Notify(WM_FILE_SYSTEM_ERROR, sector);
    return false;
}

// The flush said the span is durable, its file system says writes were lost (a glitch of its
// disk: ext4 may have written the data but lost the record that it is there, and then reads it
// as zeros once mounted again). Writing the same bytes again does not mend that: the file
// system holds them for written. So the image is cut back to the durable point and the copy
// writes everything past it anew. A resumed image holds earlier runs' data past that point,
// which the copy would not write again: there, as when the file system loses writes again
// before the durable point moves on, the span counts as lost: a write error, never durable.
CCloneDiskCore::Step CCloneDiskCore::AfterLostFileSystemWrites(uint64_t endSector)
{
    const uint64_t durable = m_durable.Durable().end;
    m_lostWritesThere = durable == m_lostWritesAt ? m_lostWritesThere + 1 : 1;
    m_lostWritesAt = durable;
    const bool rewritable = m_lostWritesThere <= kLostWritesRewrites && !m_rescue.Resuming() && m_destination &&
                            m_destination->SetLength(durable * SectorSize).ok();
    if (!rewritable) {
        ReportSectorError(WM_WRITE_ERROR, endSector - 1);
        m_durable.Advance(endSector, false);
        return Step::Continue;
    }
    m_durable.NoteLostWrites();
    return Step::Rewind;
}

// After the blocks up to `endSector` were copied: the periodic flush when it is due. It runs
// on the flusher's thread while the copy goes on; its result is taken when the next one is
// due, or at the end. Without that thread the flush is done here.
CCloneDiskCore::Step CCloneDiskCore::KeepDurable(uint64_t endSector)
{
    if (JobMode == kJobSurfaceScan)
        return Step::Continue;
    if (!m_durable.FlushDue(endSector, CDurablePoint::Clock::now()))
        return Step::Continue;
    if (const Step step = CollectFlush(); step != Step::Continue)
        return step;
    if (m_destination && m_flusher.Start(*m_destination, endSector))
        return Step::Continue;
    return FlushNow(endSector);
}

// Waits for the periodic flush under way, if any, and acts on its result. A destination that
// went away is flushed again here, which waits for it (or sends the copy back); any other
// failure is a write error of the span: flushing again would not bring its data back, nor
// tell of the loss again.
CCloneDiskCore::Step CCloneDiskCore::CollectFlush()
{
    const std::optional<CDestinationFlusher::Result> flushed = m_flusher.Collect();
    if (!flushed)
        return Step::Continue;
    switch (flushed->status.error) {
    case IoError::None:
        if (!FileSystemKeptWrites(flushed->sector - 1))
            return AfterLostFileSystemWrites(flushed->sector);
        m_durable.Advance(flushed->sector);
        ShowMapError();
        return Step::Continue;
    case IoError::DeviceGone:
        // A replaced handle's failure has sent the copy back already (FlushReplacedDestination).
        if (m_durable.LostWrites())
            return Step::Rewind;
        // Flushing this handle again could succeed without its lost writes: it is gone for good.
        m_destinationGone = true;
        return FlushNow(flushed->sector);
    case IoError::NotFound:
        return FlushNow(flushed->sector);
    default:
        ReportSectorError(WM_WRITE_ERROR, flushed->sector - 1);
        m_durable.Advance(flushed->sector, false);
        return Step::Continue;
    }
}

// A flush of everything up to `endSector`, on the loop's thread, with the wait for a
// destination that went away.
CCloneDiskCore::Step CCloneDiskCore::FlushNow(uint64_t endSector)
{
    const IoOutcome flushed = Transfer(IoOp::FlushDestination, m_durable.Durable().end, nullptr, nullptr, 0);
    const Step step = AfterDestinationRequest(flushed, endSector - 1);
    if (step == Step::Continue && flushed == IoOutcome::Done && !FileSystemKeptWrites(endSector - 1))
        return AfterLostFileSystemWrites(endSector);
    if (step == Step::Continue) {
        m_durable.Advance(endSector, flushed == IoOutcome::Done);
        ShowMapError();
    }
    return step;
}

// The copy goes back to the durable point; returns it.
uint64_t CCloneDiskCore::TakeRewind()
{
    // A periodic flush that succeeded before the destination went away made its span durable.
    if (const auto flushed = m_flusher.Collect(); flushed && flushed->status.ok())
        m_durable.Advance(flushed->sector);
    DestinationLost = 0;
    return m_durable.TakeRewind();
}

