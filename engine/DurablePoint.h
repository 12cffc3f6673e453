// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The durable point of a copy: how far the destination is known to hold what the copy wrote
// to it, and what the copy does when a replaced destination lost writes past that point.
//
// Writes a destination has taken are not yet on it: an image file's writes wait in the
// system's cache, a drive's in its own. A drive pulled out takes them along, and the reopened
// destination lacks them. So the copy has the destination flushed every kFlushIntervalBytes
// of the range, at most once per flush spacing (FlushDue says when), and the sector up to
// which everything is known to be durable is that of the last flush that ended (Advance).
// When the page has replaced the destination and the old handle could not be flushed,
// everything past the durable point may be lost (LostWrites): the copy goes back there and
// reads the source again (TakeRewind).
// Going back sends no message of its own; a bad sector or write error met again is not
// reported a second time, new ones are (ShouldReport).
//
// This class only keeps the book: it does no I/O and sends nothing. The copy loop runs the
// flushes (Flushes.cpp) and tells it their outcome; it alone decides what is durable.
//
// Threads: NoteDestinationOpened and NoteReplacedUnflushed may be called from any thread (the
// page reopens the destination while the worker waits for it); everything else belongs to
// the copy loop's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

// Told what became durable: a rescue map lets in only that (RescueTracker.h).
class IDurableListener {
public:
    virtual ~IDurableListener() = default;
    // The writes below `endSector` are durable (`flushed`), or were lost by a failed flush.
    virtual void Durable(uint64_t endSector, bool flushed) = 0;
    // The copy goes back to the durable point: what it wrote past it counts for nothing.
    virtual void WentBack() = 0;
};

class CDurablePoint {
public:
    // The listener, if any; it must outlive the walk.
    void SetListener(IDurableListener* listener) { m_listener = listener; }

    // The copy flushes the destination each time it has passed this many bytes of the range
    // (and the flush spacing has passed), and goes back no further than the last such flush
    // when a lost destination lost its unflushed writes.
    static constexpr uint64_t kFlushIntervalBytes = uint64_t{64} << 20;
    // ... and no sooner than this after the periodic flush before: a fast device passes 64 MiB
    // in some milliseconds, and flushing that often takes a good share of its time (a drive
    // empties its cache, a file system commits its journal) for a durable point some
    // milliseconds further on. A lost destination then costs about this much copying again.
    static constexpr std::chrono::milliseconds kFlushSpacing{1000};
    using Clock = std::chrono::steady_clock;

    // Sectors [first, end).
    struct Range {
        uint64_t first = 0;
        uint64_t end = 0;
    };

    // A walk of the range from `startSector` in sectors of `sectorSize` bytes begins: nothing
    // is durable yet, and destination opens before this one are not counted as replacements.
    // Periodic flushes are `flushSpacing` apart at least.
    void Begin(uint64_t startSector, uint32_t sectorSize, std::chrono::nanoseconds flushSpacing = kFlushSpacing);

    // What is durable now: every sector of the range is on the destination.
    Range Durable() const { return {m_startSector, m_durableSector}; }

    // A write that ends at `endSector` (exclusive) was asked of the destination.
    void NoteWrite(uint64_t endSector);
    // The copy has come to `endSector` at `now`; true when a periodic flush is due there: a
    // whole interval past the last one, and the flush spacing after it. The next one is then
    // due kFlushIntervalBytes further on (and the spacing later).
    bool FlushDue(uint64_t endSector, Clock::time_point now);
    // A flush started after the writes below `endSector` had returned has ended: they are
    // durable (or, where the flush failed, reported lost and not to be rewritten).
    // `flushed` false: the flush failed; the span is not rewritten, but it is not durable either.
    void Advance(uint64_t endSector, bool flushed = true);

    // Any thread: a destination handle was opened; the one it replaced, if any, could not
    // make its writes durable.
    void NoteDestinationOpened() { ++m_destinationOpens; }
    void NoteReplacedUnflushed() { m_replacedUnflushed = 1; }
    // True once the destination was replaced by a handle opened again after the old one
    // could not make its writes durable: the copy must go back to the durable point. Stays
    // true until TakeRewind.
    bool LostWrites();
    // The destination's file system lost writes since the durable point (the destination
    // itself was not replaced): the copy must go back there, as LostWrites then says.
    void NoteLostWrites() { m_rewindPending = true; }
    // The copy goes back to the durable point: returns its sector.
    uint64_t TakeRewind();

    // Whether a zero block at `sector` of a new image may be left unwritten: not where the
    // copy went back (the file may hold data there from before the loss).
    bool MaySkipZeroBlock(uint64_t sector) const { return sector >= m_zeroSkipFrom; }
    // Whether a bad sector or write error (`message`) at `sector` is to be reported: false
    // when it was reported before the copy last went back.
    bool ShouldReport(uint64_t sector, uint32_t message);

private:
    IDurableListener* m_listener = nullptr;
    std::atomic<uint64_t> m_destinationOpens{0};
    std::atomic<int> m_replacedUnflushed{0};
    uint64_t m_destinationOpensSeen = 0;
    bool m_rewindPending = false;
    uint32_t m_sectorSize = 0;
    uint64_t m_startSector = 0;
    uint64_t m_durableSector = 0;    // every sector below is known durable on the destination
    uint64_t m_lastFlushSector = 0;  // where the last periodic flush was due
    std::chrono::nanoseconds m_flushSpacing{kFlushSpacing};
    std::optional<Clock::time_point> m_lastFlushAt;  // when it was due; none yet
    uint64_t m_reachedSector = 0;    // the end of the furthest write of the job
    uint64_t m_zeroSkipFrom = 0;     // zero blocks of a new image are left unwritten from here on
    uint32_t m_walk = 0;             // times the copy went back
    // Bad sectors and write errors reported at or past the durable point (sector, message),
    // with the walk that reported them.
    std::map<std::pair<uint64_t, uint32_t>, uint32_t> m_reportedSinceDurable;
};
