// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The fault state of the disk file: which sectors fail to read or write, whether the disk is
// unplugged, and counters of what was asked. Changed by commands written to the control file.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace faultdisk {

// A set of sector numbers kept as disjoint half-open ranges [first, end).
class SectorRanges {
public:
    void Add(uint64_t first, uint64_t count);
    void Remove(uint64_t first, uint64_t count);
    void Clear() { m_ranges.clear(); }
    bool Intersects(uint64_t first, uint64_t count) const;
    bool Contains(uint64_t sector) const { return Intersects(sector, 1); }
    // "a-b c d-e" (inclusive bounds), empty when the set is empty.
    std::string Text() const;

private:
    std::map<uint64_t, uint64_t> m_ranges;  // first -> end
};

class FaultState {
public:
    FaultState(uint32_t sectorSize, uint64_t sizeBytes);

    // Applies one or more command lines; false (and nothing after the bad line applied) when
    // a line is not a command.
    bool Apply(std::string_view commands);

    // The error a request on the disk file must fail with, 0 when it may go through.
    int ReadError(uint64_t offset, uint64_t length);
    int WriteError(uint64_t offset, uint64_t length);
    // Changes what a read that went through returns: the first byte of every sector of the
    // corrupt list that the read covers is inverted (the disk returns wrong data, no error).
    void CorruptRead(uint64_t offset, unsigned char* data, uint64_t length) const;
    // How long a read must take before it answers, in milliseconds: a failing read the fail
    // delay, one that touches a slow sector the slow delay (a dying drive's own retries, and
    // the areas it reads slowly). Nothing by default.
    uint64_t ReadDelayMs(uint64_t offset, uint64_t length, bool failed) const;
    // Requests other than reads and writes (open, fsync) only fail while unplugged.
    int OtherError() const;

    // The state as the control file shows it.
    std::string Text() const;

private:
    bool ApplyLine(std::string_view line);
    bool Touches(const SectorRanges& ranges, uint64_t offset, uint64_t length) const;

    uint32_t m_sectorSize;
    uint64_t m_sizeBytes;
    bool m_unplugged = false;
    SectorRanges m_badReads;
    SectorRanges m_badWrites;
    SectorRanges m_corrupt;
    SectorRanges m_slow;
    uint64_t m_failDelayMs = 0;
    uint64_t m_slowDelayMs = kDefaultSlowDelayMs;
    static constexpr uint64_t kDefaultSlowDelayMs = 10;
    uint64_t m_reads = 0;
    uint64_t m_failedReads = 0;
    uint64_t m_writes = 0;
    uint64_t m_failedWrites = 0;
};

}  // namespace faultdisk
