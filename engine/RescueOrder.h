// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Good data first: the order in which a job with a rescue map reads a failing drive.
//
// On a dying drive every read of a bad patch costs the drive's own retries, often seconds, and
// the drive may not last the job: what counts is how soon the readable data is safe. So the
// copy reads in passes, each leaving to the next what it could not get cheaply, and keeps the
// map in GNU ddrescue's format at every step, so that a job stopped between two passes goes on
// with the right one:
//   1. forward over what was never tried ('?'), in long requests. A request that fails is not
//      read again now: it is marked not trimmed ('*'), and the copy jumps ahead (CSkipRule),
//      leaving the sectors it jumps over untried; the next request after trouble is one block
//      long. A good read much slower than the ones before it (CReadPace) is kept, and also
//      jumped past.
//   2. backward over what pass 1 jumped over, by the same rules: a patch's far edge is met
//      from the good side.
//   3. forward over what is still untried, without jumps.
//   4. trimming: first every '*' area is read block by block from its front, jumping over each
//      block that fails (one block, twice as far while blocks keep failing), so the good blocks
//      past a patch are read on; then each patch left '*' is read sector by sector from its
//      first sector on and from its last sector back, up to the first unreadable sector ('-'); the rest of the area is not scraped yet ('/'), but where it is
//      longer than a patch's inside (two blocks) its blocks are read first, and only those
//      that fail are left for scraping.
//   5. scraping: every sector of each '/' area, once.
//   6. the re-reads: RetryCount passes over the unreadable sectors ('-'), each sector once a pass.
// A sector is given up (WM_BAD_SECTOR, marker A) after the last re-read pass, or, without
// re-reads, when trimming or scraping found it unreadable (marker B). Until then it holds
// marker B, so that the map's '-' always has a marker behind it.
//
// These two are plain rules, no I/O; CopyInRescueOrder (RescueOrder.cpp) applies them.
#include <algorithm>
#include <cstdint>

// How far the first passes jump past trouble (a failed read, or a slow one): the jump grows
// while reads keep failing and shrinks back while they go well, so a large bad region costs
// few reads and a small patch little good data left for later.
class CSkipRule {
public:
    CSkipRule(uint64_t smallestSectors, uint64_t largestSectors)
        : m_smallest(smallestSectors), m_largest(std::max(smallestSectors, largestSectors))
    {
    }
    // Trouble at the current place: the sectors to jump over now. Twice the last jump while the
    // trouble goes on, the smallest one after reads went well.
    uint64_t Trouble()
    {
        m_skip = m_skip == 0 ? m_smallest : std::min(m_largest, m_skip * 2);
        return m_skip;
    }
    // A read went well: the next jump is half the last one (none below the smallest).
    void WentWell() { m_skip = m_skip / 2 < m_smallest ? 0 : m_skip / 2; }

private:
    uint64_t m_smallest;
    uint64_t m_largest;
    uint64_t m_skip = 0;
};

// Whether a good read was slow: it took at least kSlowNanoseconds and, per byte, more than
// kSlowFactor times the usual pace of the reads before it. The usual pace follows the long
// reads (kPaceBytes or more: a short one's time is mostly the request's own) that were not
// slow; the first kWarmUpReads of them only set it.
class CReadPace {
public:
    static constexpr uint64_t kSlowNanoseconds = 10'000'000;  // 10 ms
    static constexpr double kSlowFactor = 8.0;
    static constexpr int kWarmUpReads = 4;
    static constexpr uint64_t kPaceBytes = 256 * 1024;

    bool Slow(uint64_t bytes, uint64_t nanoseconds)
    {
        if (bytes == 0)
            return false;
        const double pace = static_cast<double>(nanoseconds) / static_cast<double>(bytes);
        const bool slow = m_reads >= kWarmUpReads && nanoseconds >= kSlowNanoseconds && pace > kSlowFactor * m_usual;
        if (!slow && bytes >= kPaceBytes) {
            m_usual = m_reads == 0 ? pace : m_usual + (pace - m_usual) / 8;
            ++m_reads;
        }
        return slow;
    }

private:
    double m_usual = 0;  // nanoseconds per byte
    int m_reads = 0;
};
