// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a copy job keeps beside the copy when it is asked to: the rescue map (RescueMap.h),
// kept up to date in a file, the plan of a resumed job, and the hashes of what was written,
// for the verify pass.
//
// The map never claims more than is durable. What the copy reports (a range written, a
// sector that stayed unreadable) waits as pending until the destination's flush covering it
// succeeded: the walk's durable point passed it (DurableUpTo), or a flush after everything
// (AllDurable). Then it enters the map and the map file is replaced. When the copy goes back
// to its durable point (a destination replaced with writes lost), the pending outcomes are
// dropped: the copy reports them again. A surface scan writes nothing: what it read enters
// the map at once, and the file is replaced every so many bytes.
//
// The hashes are XXH3-128 of each copy block as it was written (markers included), kept by
// block. A block gets one only when this run wrote all of it in order; a resumed job skips
// what was copied before, and those blocks stay unverified.
//
// Threads: the copy loop's thread only, but for HashAhead, which the prefetcher's threads call
// for the blocks they read (each block by one thread at a time); the loop takes those hashes
// only after it was handed the batch.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/DurablePoint.h"
#include "engine/RescueMap.h"
#include "platform/RegularFile.h"

struct RescueOptions {
    std::string mapPath;                   // empty: no map
    // The map file as the job's checks held it (locked for the job; replaced through it), or
    // null: replaced by its path.
    platform::JobFilePtr mapFile;
    std::optional<CRescueMap> resumeFrom;  // the map of the run being resumed
    std::optional<MapFingerprint> resumeFingerprint;  // what that map's header says of its bytes
    bool verify = false;
    std::string commandLine;               // for the map's header
    std::string sourceIdentity;            // who the source is, for the map's header
    // Good data first (RescueOrder.h): a fast first pass that leaves what fails for later,
    // then the passes over the failed areas. Without it the copy reads a failing block sector
    // by sector as soon as it meets it.
    bool rescueOrder = false;
};

class CRescueTracker final : public IDurableListener {
public:
    struct Hash {
        uint64_t low = 0;
        uint64_t high = 0;
        bool operator==(const Hash&) const = default;
    };

    CRescueTracker() = default;

    // Called once the job's layout is known. `sizeBytes` is the source's length in bytes.
    // A resumed map is taken over (one copy of it, however many areas it has).
    void Begin(RescueOptions options, uint64_t sizeBytes, uint32_t sectorSize, uint32_t sectorsPerBlock,
               uint64_t endSector, bool writesDestination);

    bool MapKept() const { return !m_path.empty(); }
    bool Resuming() const { return m_plan.has_value(); }
    bool Verifying() const { return m_verify; }  // fixed by Begin, so any thread may ask

    // Resume: how the walk treats a run of sectors.
    enum class Plan { Copy, Skip, Mixed };
    Plan PlanFor(uint64_t firstSector, uint64_t sectors) const;
    // Whether the walk copies this one sector in its first pass (it was never tried).
    bool Untried(uint64_t sector) const;
    // The sectors that failed in the resumed run, for the retry pass, as runs [first, end):
    // as many as the map has failed areas, however many sectors they hold.
    struct SectorRun {
        uint64_t first = 0;
        uint64_t end = 0;
        bool operator==(const SectorRun&) const = default;
    };
    std::vector<SectorRun> FailedRuns() const;

    // Good data first: what the passes know, whether durable yet or not (the map as it will
    // be once everything written so far is durable). The unreadable areas of a resumed map
    // are in it as not scraped: they are read again.
    bool Ordered() const { return m_ordered; }
    const CRescueMap& Work() const { return m_work; }
    // Sectors tried and failed, nothing written for them: '*' (the first passes) or '/' (the
    // trimming). They enter the map at once: they claim nothing about the destination.
    void Tried(uint64_t firstSector, uint64_t sectors, AreaStatus status);
    // A run of sectors read and written in one request, from any sector on (a block's hash
    // is taken only for blocks it holds whole, or completes after the sectors before it).
    void CopiedRun(uint64_t firstSector, uint64_t sectors, const uint8_t* data);
    // The passes after the first write out of order: their outcomes enter the map with the
    // next flush of everything (AllDurable).
    void BeginLaterPasses() { m_retryPass = true; }

    // The outcome of the copy, in walk order: `sectors` sectors from `firstSector` were read
    // and written (data: what was written, whole blocks from a block boundary, or null).
    void Copied(uint64_t firstSector, uint64_t sectors, const uint8_t* data);
    // Whole blocks read ahead: their hashes are taken as they were read (any thread), and
    // count once the loop has written them unchanged (CopiedHashedAhead, the loop's thread).
    void HashAhead(uint64_t firstSector, uint64_t sectors, const uint8_t* data);
    void CopiedHashedAhead(uint64_t firstSector, uint64_t sectors);
    // One sector (or the source's trailing part of one, `length` bytes) written by the sector
    // pass; `bad`: it stayed unreadable and holds a marker.
    void SectorCopied(uint64_t sector, uint32_t length, const uint8_t* data, bool bad);
    // The retry pass wrote this sector; its block's hash no longer holds.
    void Rewritten(uint64_t sector);

    void DurableUpTo(uint64_t sector);
    void AllDurable();
    void DropPending();
    // The durable point's news: the walk's outcomes below `endSector` enter the map (or, lost
    // with a failed flush, are dropped), and a way back drops what is pending.
    void Durable(uint64_t endSector, bool flushed) override;
    void WentBack() override;
    // The walk is at `sector` ('?' first pass, '-' retry pass, '+' done); written to the
    // file with the next change, and now for the end of a job (Flush).
    // `pass` 0: 1 while copying, 2 while retrying.
    void SetPosition(uint64_t sector, AreaStatus status, int pass = 0);
    // Writes the map file now; an error text, empty on success or without a map.
    std::string Flush();

    // The verify pass found `sector` not holding what was written: the map no longer calls
    // it done, so that a resume copies it again.
    void ReadBackWrong(uint64_t sector);

    // The hash of block `block` as written, if this run wrote all of it.
    std::optional<Hash> BlockHash(uint64_t block) const;
    static Hash HashOf(const uint8_t* data, size_t length);

    // The hash a map's fingerprint holds (MapFingerprint), of `length` bytes.
    static uint64_t FingerprintOf(const uint8_t* data, size_t length);
    static constexpr uint64_t kFingerprintBytes = uint64_t{1} << 20;
    // The fingerprint the map's header has (once its bytes are durable), if any.
    const std::optional<MapFingerprint>& Fingerprint() const { return m_header.fingerprint; }

    // The error of writing the map file, told once; empty while there is none. A map written
    // again after it has an error to tell of its next failure.
    std::string TakeNewError();

    const CRescueMap& Map() const { return m_map; }

private:
    struct Outcome {
        uint64_t firstByte;
        uint64_t endByte;
        AreaStatus status;
        bool retry;  // from the retry pass: durable only with everything (AllDurable)
    };
    void AddPending(uint64_t firstByte, uint64_t endByte, AreaStatus status);
    // Takes the walk's pending outcomes below `sector` out, committing them when `commit`.
    void TakeWalkOutcomes(uint64_t sector, bool commit);
    void Commit(const Outcome& outcome);
    // The block hash part of SectorCopied: sectors staged in order from a block's first on.
    void StageSector(uint64_t sector, const uint8_t* data);
    // Finished bytes in the order they were copied, for the fingerprint: the first MiB of them
    // copied in a row that is not all zeros.
    void Fingerprint(uint64_t firstByte, const uint8_t* data, uint64_t length);
    // The header takes the fingerprint once its bytes are in the map as finished, and drops
    // one whose bytes no longer are (the verify pass found them wrong).
    void UpdateHeaderFingerprint();
    // The working map from the committed one: unreadable areas are read again.
    void ResetWork();
    void WriteIfChanged();
    uint64_t BlockLength(uint64_t block) const;

    std::string m_path;
    platform::JobFilePtr m_file;
    std::optional<CRescueMap> m_plan;
    CRescueMap m_map;
    bool m_ordered = false;
    CRescueMap m_work;
    MapHeader m_header;
    bool m_verify = false;
    bool m_writesDestination = true;
    bool m_retryPass = false;
    uint32_t m_sectorSize = 0;
    uint32_t m_sectorsPerBlock = 0;
    uint64_t m_endSector = 0;
    std::vector<Outcome> m_pending;
    bool m_changed = false;
    uint64_t m_changedBytes = 0;  // committed since the file was last written (surface scan)
    // By block; a block read ahead is hashed by a prefetcher's thread, while the loop works on
    // other blocks, and its hash counts once m_hashed (the loop's) says so.
    std::vector<Hash> m_hashes;
    std::vector<uint8_t> m_hashed;
    // The block being put together sector by sector (the sector pass), and how far.
    std::vector<uint8_t> m_staging;
    uint64_t m_stagingBlock = UINT64_MAX;
    uint64_t m_stagedSectors = 0;
    std::string m_error;
    bool m_errorShown = false;
    // The fingerprint being taken (XXH3 state, opaque here), and the one taken.
    struct Gathering;
    std::shared_ptr<Gathering> m_gathering;
    std::optional<MapFingerprint> m_fingerprint;
};
