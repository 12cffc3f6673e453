// SPDX-License-Identifier: GPL-3.0-or-later
// The rescue map kept during a copy, the resume plan and the hashes of what was written.
#include "engine/RescueTracker.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <xxhash.h>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
// The library's XXH3 picks SSE2, AVX2 or AVX-512 when it is first called: on a CPU with
// AVX2 it hashes about twice as fast as the SSE2 code a baseline x86-64 build compiles to,
// which is what the copy's read threads and the verify pass spend their CPU on. The hashes
// are the same whichever code computes them.
#include <xxh_x86dispatch.h>
#endif

#include "engine/ZeroBytes.h"
#include "platform/LocalTime.h"
#include "platform/RegularFile.h"

namespace {

// A surface scan rewrites its map file after this many bytes newly entered it.
constexpr uint64_t kScanMapIntervalBytes = uint64_t{64} << 20;

// Gives an empty string when the local time cannot be had, so a map is still written, only without
// its time.
std::string TimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (platform::LocalTime(now, local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

// One fingerprint in the making: the run of copied bytes from pos on, hashed as it comes in and
// not kept. zeros stays true while every byte so far was 0. The state may be null when memory is
// short; Fingerprint checks it before use.
struct CRescueTracker::Gathering {
    uint64_t pos = 0;
    uint64_t length = 0;
    bool zeros = true;
    std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state{XXH3_createState(), XXH3_freeState};
};

// Sets up one run. m_map starts as a copy of the plan and takes this run's outcomes, while m_plan
// stays as the last run left it, so that PlanFor and FailedRuns answer the same however far the
// copy has got.
void CRescueTracker::Begin(RescueOptions options, uint64_t sizeBytes, uint32_t sectorSize,
                           uint32_t sectorsPerBlock, uint64_t endSector, bool writesDestination)
{
    m_path = options.mapPath;
    m_file = options.mapFile;
    m_ordered = options.rescueOrder;
    // Good data first walks its working map; the plain walk keeps the resumed map as its plan.
    if (m_ordered)
        m_plan.reset();
    else
        m_plan = options.resumeFrom;
    m_verify = options.verify && writesDestination;
    m_writesDestination = writesDestination;
    m_sectorSize = sectorSize;
    m_sectorsPerBlock = sectorsPerBlock;
    m_endSector = endSector;
    m_map = m_plan ? *m_plan : options.resumeFrom ? std::move(*options.resumeFrom) : CRescueMap(sizeBytes);
    m_header.commandLine = options.commandLine;
    m_header.source = options.sourceIdentity;
    // A resumed map keeps the fingerprint it has; one without takes one from this run's copy.
    m_header.fingerprint = options.resumeFingerprint;
    // Set from the start on such a resume, this makes Fingerprint return at once, so nothing is
    // gathered.
    m_fingerprint = options.resumeFingerprint;
    m_gathering.reset();
    m_header.startTime = TimeText();
    m_changed = true;
    if (m_ordered)
        ResetWork();
    if (m_verify && sectorsPerBlock != 0) {
        // Rounded up, so a short last block has a hash too: with 128 sectors a block and endSector
        // 1000, 1127 / 128 gives 8 blocks, the last one of 104 sectors. An entry of m_hashes
        // counts only while its flag in m_hashed is 1.
        const uint64_t blocks = (endSector + sectorsPerBlock - 1) / sectorsPerBlock;
        m_hashes.assign(blocks, Hash{});
        m_hashed.assign(blocks, 0);
        m_staging.assign(size_t{sectorSize} * sectorsPerBlock, 0);
    }
}

// Skip means that no byte is untried, not that all were read: areas that failed are passed over
// here too, and come back through FailedRuns after the walk.
CRescueTracker::Plan CRescueTracker::PlanFor(uint64_t firstSector, uint64_t sectors) const
{
    if (!m_plan)
        return Plan::Copy;
    const uint64_t pos = firstSector * m_sectorSize;
    const uint64_t length = sectors * m_sectorSize;
    if (m_plan->All(pos, length, AreaStatus::Untried))
        return Plan::Copy;
    if (!m_plan->Any(pos, length, AreaStatus::Untried))
        return Plan::Skip;
    return Plan::Mixed;
}

bool CRescueTracker::Untried(uint64_t sector) const
{
    // A sector counts as untried when any of its bytes is: ddrescue's areas may be finer.
    return !m_plan || m_plan->Any(sector * m_sectorSize, m_sectorSize, AreaStatus::Untried);
}

// Turns the plan's failed byte areas into ascending runs of whole sectors that do not overlap,
// each area rounded outward. With 512-byte sectors, an area of bytes 700 to 1699 touches sectors 1
// to 3; if bytes 512 to 699 are untried, the walk copies sector 1 and the run is 2 to 3. Without a
// plan there are none.
std::vector<CRescueTracker::SectorRun> CRescueTracker::FailedRuns() const
{
    std::vector<SectorRun> runs;
    if (!m_plan)
        return runs;
    for (const MapArea& area : m_plan->Areas()) {
        if (!FailedBefore(area.status))
            continue;
        uint64_t first = area.pos / m_sectorSize;
        uint64_t end = std::min(m_endSector, (area.pos + area.size + m_sectorSize - 1) / m_sectorSize);
        // A sector partly untried was copied by the first pass already; one shared with the
        // failed area before belongs to that one's run.
        if (first < end && Untried(first))
            ++first;
        // Only the two end sectors can be shared with a neighbouring area; those between lie
        // wholly inside this one.
        if (first < end && Untried(end - 1))
            --end;
        if (!runs.empty() && runs.back().end > first)
            first = runs.back().end;
        if (first >= end)
            continue;
        if (!runs.empty() && runs.back().end == first)
            runs.back().end = end;
        else
            runs.push_back(SectorRun{first, end});
    }
    return runs;
}

// The block must start below m_endSector, or the subtraction wraps; callers that index m_hashes
// check the block against its size first.
uint64_t CRescueTracker::BlockLength(uint64_t block) const
{
    const uint64_t first = block * m_sectorsPerBlock;
    return std::min<uint64_t>(m_sectorsPerBlock, m_endSector - first) * m_sectorSize;
}

CRescueTracker::Hash CRescueTracker::HashOf(const uint8_t* data, size_t length)
{
    const XXH128_hash_t hash = XXH3_128bits(data, length);
    return Hash{hash.low64, hash.high64};
}

// For runs that start on a block boundary, with data holding each block whole: a block's hash is
// taken from its offset in data. CopiedRun takes runs that start or end inside a block. Null data
// records the outcome without hash or fingerprint.
void CRescueTracker::Copied(uint64_t firstSector, uint64_t sectors, const uint8_t* data)
{
    if (m_verify && data && m_sectorsPerBlock != 0) {
        for (uint64_t done = 0; done < sectors; done += m_sectorsPerBlock) {
            const uint64_t block = (firstSector + done) / m_sectorsPerBlock;
            if (block < m_hashes.size()) {
                m_hashes[block] = HashOf(data + done * m_sectorSize, BlockLength(block));
                m_hashed[block] = 1;
            }
        }
    }
    Fingerprint(firstSector * m_sectorSize, data, sectors * m_sectorSize);
    if (MapKept())
        AddPending(firstSector * m_sectorSize, (firstSector + sectors) * m_sectorSize, AreaStatus::Finished);
}

// Fills in the hashes but leaves m_hashed alone, so BlockHash gives nothing for these blocks until
// CopiedHashedAhead sets their flags.
void CRescueTracker::HashAhead(uint64_t firstSector, uint64_t sectors, const uint8_t* data)
{
    for (uint64_t done = 0; done < sectors; done += m_sectorsPerBlock) {
        const uint64_t block = (firstSector + done) / m_sectorsPerBlock;
        if (block < m_hashes.size())
            m_hashes[block] = HashOf(data + done * m_sectorSize, BlockLength(block));
    }
}

void CRescueTracker::CopiedHashedAhead(uint64_t firstSector, uint64_t sectors)
{
    if (m_verify && m_sectorsPerBlock != 0) {
        for (uint64_t done = 0; done < sectors; done += m_sectorsPerBlock) {
            const uint64_t block = (firstSector + done) / m_sectorsPerBlock;
            if (block < m_hashed.size())
                m_hashed[block] = 1;
        }
    }
    Copied(firstSector, sectors, nullptr);
}

// Makes the working map anew from m_map. Unreadable sectors become not scraped in it, so this run
// reads them again when it scrapes; m_map, and with it the file, still calls them bad until a new
// outcome is committed.
void CRescueTracker::ResetWork()
{
    m_work = m_map;
    for (std::optional<MapArea> area = m_map.NextWith(0, AreaStatus::Bad); area;
         area = m_map.NextWith(area->pos + area->size, AreaStatus::Bad))
        m_work.Mark(area->pos, area->size, AreaStatus::NonScraped);
}

// Forgets the outcomes not yet committed. They never entered m_map, so the working map built from
// it again holds them as they were before, and those sectors are done once more.
void CRescueTracker::WentBack()
{
    DropPending();
    if (m_ordered) {
        // What was not durable is done again, from the first pass on.
        m_retryPass = false;
        ResetWork();
    }
}

// Unlike AddPending, this enters the kept map at once, without waiting for a durable point.
void CRescueTracker::Tried(uint64_t firstSector, uint64_t sectors, AreaStatus status)
{
    const uint64_t first = firstSector * m_sectorSize;
    // The map may end inside the last sector: with 1000 bytes and 512-byte sectors, sector 1 marks
    // bytes 512 to 999 only.
    const uint64_t end = std::min((firstSector + sectors) * m_sectorSize, m_work.SizeBytes());
    if (end <= first)
        return;
    m_work.Mark(first, end - first, status);
    if (MapKept())
        Commit(Outcome{first, end, status, false});
}

// Takes a run that starts and ends anywhere. With 8 sectors a block, sectors 6 to 27 stage 6 and
// 7, hash blocks 1 and 2 straight from data, and stage 24 to 27 for a following run to complete.
// If the job ends at sector 28, block 3 is hashed at once with its 4 sectors.
void CRescueTracker::CopiedRun(uint64_t firstSector, uint64_t sectors, const uint8_t* data)
{
    if (m_verify && data && m_sectorsPerBlock != 0) {
        uint64_t sector = firstSector;
        const uint64_t end = firstSector + sectors;
        // Sectors before the first block boundary, then whole blocks, then the rest.
        for (; sector < end && sector % m_sectorsPerBlock != 0; ++sector)
            StageSector(sector, data + (sector - firstSector) * m_sectorSize);
        for (; sector < end && (end - sector >= m_sectorsPerBlock || end == m_endSector); sector += m_sectorsPerBlock) {
            const uint64_t block = sector / m_sectorsPerBlock;
            if (block >= m_hashes.size())
                break;
            m_hashes[block] = HashOf(data + (sector - firstSector) * m_sectorSize, BlockLength(block));
            m_hashed[block] = 1;
        }
        for (; sector < end; ++sector)
            StageSector(sector, data + (sector - firstSector) * m_sectorSize);
    }
    Fingerprint(firstSector * m_sectorSize, data, sectors * m_sectorSize);
    // A good-data-first job needs the outcome even without a map file: AddPending marks the
    // working map with it.
    if (MapKept() || m_ordered)
        AddPending(firstSector * m_sectorSize, (firstSector + sectors) * m_sectorSize, AreaStatus::Finished);
}

// Must give the same value as the streamed digest in Fingerprint, since a resume compares this
// hash of the bytes read again with the recorded one.
uint64_t CRescueTracker::FingerprintOf(const uint8_t* data, size_t length)
{
    return XXH3_64bits(data, length);
}

// Looks for the first kFingerprintBytes copied without a gap that are not all zero. Runs may be of
// any length: a long one is cut at the full size and its rest starts the next try, a short one is
// continued by the run that follows it.
void CRescueTracker::Fingerprint(uint64_t firstByte, const uint8_t* data, uint64_t length)
{
    if (m_fingerprint || !MapKept() || !data)
        return;
    while (length > 0 && !m_fingerprint) {
        // A gap starts the gathering over at the new place. The UINT64_MAX set after a blank
        // stretch matches no real position, so it comes through here too and the hash state is
        // reset.
        if (!m_gathering || m_gathering->pos + m_gathering->length != firstByte) {
            if (!m_gathering)
                m_gathering = std::make_shared<Gathering>();
            if (!m_gathering->state || XXH3_64bits_reset(m_gathering->state.get()) != XXH_OK)
                return;  // no memory for it: this run records none
            m_gathering->pos = firstByte;
            m_gathering->length = 0;
            m_gathering->zeros = true;
        }
        Gathering& gathering = *m_gathering;
        const uint64_t take = std::min(length, kFingerprintBytes - gathering.length);
        XXH3_64bits_update(gathering.state.get(), data, take);
        gathering.zeros = gathering.zeros && IsAllZero(data, take);
        gathering.length += take;
        if (gathering.length == kFingerprintBytes) {
            if (!gathering.zeros)
                m_fingerprint = MapFingerprint{gathering.pos, gathering.length, XXH3_64bits_digest(gathering.state.get())};
            gathering.pos = UINT64_MAX;  // blank bytes tell no drive from another: the next MiB
            gathering.length = 0;
        }
        firstByte += take;
        data += take;
        length -= take;
    }
}

// The header may name a fingerprint only while the map calls all its bytes finished, as a resume
// looks for them on the destination too. One just gathered therefore waits for its durable point,
// and one with a sector that read back wrong is dropped.
void CRescueTracker::UpdateHeaderFingerprint()
{
    std::optional<MapFingerprint>& recorded = m_header.fingerprint;
    if (recorded && !m_map.All(recorded->pos, recorded->length, AreaStatus::Finished))
        recorded.reset();
    if (!recorded && m_fingerprint && m_map.All(m_fingerprint->pos, m_fingerprint->length, AreaStatus::Finished))
        recorded = m_fingerprint;
}

// Gathers a block that arrives sector by sector until it can be hashed whole. A sector out of turn
// drops what was staged, and nothing is staged again until some block's first sector comes.
void CRescueTracker::StageSector(uint64_t sector, const uint8_t* data)
{
    if (!m_verify || m_sectorsPerBlock == 0 || sector >= m_endSector)
        return;
    const uint64_t block = sector / m_sectorsPerBlock;
    const uint64_t index = sector % m_sectorsPerBlock;
    if (block != m_stagingBlock || index != m_stagedSectors) {
        // Only a block written from its first sector on, in order, gets a hash.
        m_stagingBlock = index == 0 ? block : UINT64_MAX;
        m_stagedSectors = 0;
    }
    if (m_stagingBlock != block)
        return;
    std::memcpy(m_staging.data() + index * m_sectorSize, data, m_sectorSize);
    ++m_stagedSectors;
    const uint64_t length = BlockLength(block);
    // BlockLength makes the short last block complete at its own size, not at a full block's.
    if (m_stagedSectors * m_sectorSize == length && block < m_hashes.size()) {
        m_hashes[block] = HashOf(m_staging.data(), length);
        m_hashed[block] = 1;
        m_stagingBlock = UINT64_MAX;
    }
}

// A bad sector's data is staged as well, so that the block's hash covers what was written in its
// place; it is kept out of the fingerprint, which must be of bytes the source gave.
void CRescueTracker::SectorCopied(uint64_t sector, uint32_t length, const uint8_t* data, bool bad)
{
    StageSector(sector, data);
    if (!bad)
        Fingerprint(sector * m_sectorSize, data, length);
    if (MapKept() || m_ordered) {
        const uint64_t first = sector * m_sectorSize;
        AddPending(first, first + length, bad ? AreaStatus::Bad : AreaStatus::Finished);
    }
}

// Call this before the sector is written again: the old hash no longer fits the block, and
// clearing the flag afterwards would lose a new hash that staging had just completed. Outcomes
// from here on are marked as retries.
void CRescueTracker::Rewritten(uint64_t sector)
{
    m_retryPass = true;
    if (m_verify && m_sectorsPerBlock != 0 && sector / m_sectorsPerBlock < m_hashed.size())
        m_hashed[sector / m_sectorsPerBlock] = 0;
}

void CRescueTracker::AddPending(uint64_t firstByte, uint64_t endByte, AreaStatus status)
{
    const Outcome outcome{firstByte, endByte, status, m_retryPass};
    // The working map takes the outcome now, as it decides what is read next; the kept map waits
    // until the bytes are durable.
    if (m_ordered)
        m_work.Mark(firstByte, std::min(endByte, m_work.SizeBytes()) - firstByte, status);
    if (!MapKept())
        return;
    // A scan writes no destination, so there is nothing to wait for. After a failed write
    // m_changedBytes keeps its count, and the next outcome tries the file again.
    if (!m_writesDestination) {
        Commit(outcome);
        if (m_changedBytes >= kScanMapIntervalBytes)
            Flush();
        return;
    }
    if (!m_pending.empty()) {
        Outcome& last = m_pending.back();
        // Neighbouring outcomes grow into one, so a long even copy leaves a single entry between
        // two durable points.
        if (last.endByte == firstByte && last.status == status && last.retry == outcome.retry) {
            last.endByte = endByte;
            return;
        }
    }
    m_pending.push_back(outcome);
}

void CRescueTracker::Commit(const Outcome& outcome)
{
    m_map.Mark(outcome.firstByte, outcome.endByte - outcome.firstByte, outcome.status);
    m_changed = true;
    m_changedBytes += outcome.endByte - outcome.firstByte;
}

// Takes the walk's outcomes below the sector off the pending list, into the map or, without
// commit, away. With 512-byte sectors and sector 100, an outcome of bytes 0 to 65535 is cut at
// 51200 and its upper part stays. Retries stay whatever their place: they go back to low sectors
// after the walk, so their position does not tell when they were written.
void CRescueTracker::TakeWalkOutcomes(uint64_t sector, bool commit)
{
    const uint64_t durableByte = sector * m_sectorSize;
    // The walk's outcomes come in order: those wholly below the durable point are durable.
    auto kept = m_pending.begin();
    // An outcome that straddles it (runs of blocks are merged) is cut there.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        // The list is packed in place. Each entry leaves at most one behind, so kept never passes
        // it and no unread entry is overwritten.
        if (it->retry || it->firstByte >= durableByte) {
            *kept++ = *it;
            continue;
        }
        Outcome below = *it;
        if (below.endByte > durableByte) {
            below.endByte = durableByte;
            Outcome above = *it;
            above.firstByte = durableByte;
            *kept++ = above;
        }
        if (commit)
            Commit(below);
    }
    m_pending.erase(kept, m_pending.end());
}

void CRescueTracker::DurableUpTo(uint64_t sector)
{
    if (!MapKept())
        return;
    TakeWalkOutcomes(sector, true);
    WriteIfChanged();
}

// After a failed flush the outcomes are taken off the list, not left pending, or the next good
// flush would commit them as durable.
void CRescueTracker::Durable(uint64_t endSector, bool flushed)
{
    if (!MapKept())
        return;
    SetPosition(endSector, AreaStatus::Untried);
    if (flushed) {
        DurableUpTo(endSector);
        return;
    }
    // What the failed flush covered stays as the map said: a resume copies it again.
    TakeWalkOutcomes(endSector, false);
}

// For when everything written is durable. On a job with a destination, retries reach the map only
// here; they are committed in order, so a sector's later outcome replaces its earlier one.
void CRescueTracker::AllDurable()
{
    for (const Outcome& outcome : m_pending)
        Commit(outcome);
    m_pending.clear();
    WriteIfChanged();
}

void CRescueTracker::DropPending()
{
    m_pending.clear();
}

void CRescueTracker::SetPosition(uint64_t sector, AreaStatus status, int pass)
{
    m_header.currentPos = sector * m_sectorSize;
    m_header.currentStatus = status;
    // Pass 0 lets the status choose: 2 for the re-reads of bad sectors, else 1.
    m_header.currentPass = pass != 0 ? pass : status == AreaStatus::Bad ? 2 : 1;
}

void CRescueTracker::WriteIfChanged()
{
    if (m_changed)
        Flush();
}

// Returns this write's own error, while m_error keeps the first since the last good write. On
// failure m_changed stays set, so the next durable point writes again.
std::string CRescueTracker::Flush()
{
    if (!MapKept())
        return {};
    m_header.currentTime = TimeText();
    // Must come before Text, which puts the header into the file.
    UpdateHeaderFingerprint();
    const std::string text = m_map.Text(m_header);
    std::string error = m_file ? m_file->Replace(text) : platform::ReplaceFileAtomically(m_path, text);
    if (error.empty()) {
        m_changed = false;
        m_changedBytes = 0;
        m_error.clear();
        m_errorShown = false;
    } else if (m_error.empty()) {
        m_error = error;
    }
    return error;
}

// Marked untried, the sector is copied again by a resume. The file learns of it at the next write;
// nothing is written here.
void CRescueTracker::ReadBackWrong(uint64_t sector)
{
    if (!MapKept())
        return;
    m_map.Mark(sector * m_sectorSize, m_sectorSize, AreaStatus::Untried);
    m_changed = true;
}

// No value means there is nothing to compare: the block was not written whole, or a sector of it
// was rewritten since.
std::optional<CRescueTracker::Hash> CRescueTracker::BlockHash(uint64_t block) const
{
    if (block >= m_hashed.size() || !m_hashed[block])
        return std::nullopt;
    return m_hashes[block];
}

// Hands out an error once; a good write in Flush clears the flag, so a later failure is told
// again.
std::string CRescueTracker::TakeNewError()
{
    if (m_error.empty() || m_errorShown)
        return {};
    m_errorShown = true;
    return m_error;
}
