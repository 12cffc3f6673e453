// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rescue map of a job: which bytes of the source were read and are safe on the
// destination ('+'), which stayed unreadable ('-') and which were not tried yet ('?'), in
// the mapfile text that GNU ddrescue reads and writes: comment lines starting with '#', a
// status line "current_pos current_status [current_pass]", then one line per area
// "pos size status", the areas following each other from 0 to the end of the source.
// ddrescue's intermediate states ('*' not trimmed, '/' not scraped) are read as failed areas
// (FailedBefore): their sectors were tried and gave errors.
//
// The map is plain data: no I/O, no threads. MapFile.h reads it from and writes it to disk.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The first line of every map this program writes: a map file (or its "<map>.new") that
// starts with it is the program's own.
inline constexpr std::string_view kOwnMapFirstLine = "# Mapfile. Created by Mirrorwell\n";

enum class AreaStatus : char {
    Untried = '?',
    NonTrimmed = '*',
    NonScraped = '/',
    Bad = '-',
    Finished = '+',
};

struct MapArea {
    uint64_t pos = 0;
    uint64_t size = 0;
    AreaStatus status = AreaStatus::Untried;
    bool operator==(const MapArea&) const = default;
};

// Which bytes the map is of: the XXH3-64 hash of `length` bytes of the source from `pos`, as
// they were copied (the first finished MiB of the copy that is not all zeros). A resume reads
// the same bytes from the source and from the destination and compares. A comment line to
// ddrescue and its tools.
struct MapFingerprint {
    uint64_t pos = 0;
    uint64_t length = 0;
    uint64_t hash = 0;
    bool operator==(const MapFingerprint&) const = default;
};

// What the header of a written map says beyond the areas.
struct MapHeader {
    std::string commandLine;
    std::string startTime;    // "YYYY-MM-DD HH:MM:SS"
    std::string currentTime;
    std::string source;       // who the source is; read back to tell maps of other drives
    std::optional<MapFingerprint> fingerprint;
    uint64_t currentPos = 0;
    AreaStatus currentStatus = AreaStatus::Untried;  // '?' copying, '-' retrying, '+' done
    int currentPass = 1;
};

class CRescueMap {
public:
    // A map of `sizeBytes` bytes, all untried.
    explicit CRescueMap(uint64_t sizeBytes = 0);

    uint64_t SizeBytes() const { return m_size; }
    // Sets [pos, pos + size) to `status` (clipped to the map); neighbours of the same status merge.
    void Mark(uint64_t pos, uint64_t size, AreaStatus status);
    // The status of the byte at `pos` (Finished past the end: nothing to copy there).
    AreaStatus StatusAt(uint64_t pos) const;
    // True when every byte of [pos, pos + size) has `status`.
    bool All(uint64_t pos, uint64_t size, AreaStatus status) const;
    // True when some byte of [pos, pos + size) has `status`.
    bool Any(uint64_t pos, uint64_t size, AreaStatus status) const;
    std::vector<MapArea> Areas() const;
    // The first area with `status` that ends after `pos`, and the last one that starts before
    // `end`; each looks only at the areas between, so a pass that walks the map with them
    // looks at each area about once.
    std::optional<MapArea> NextWith(uint64_t pos, AreaStatus status) const;
    std::optional<MapArea> PreviousWith(uint64_t end, AreaStatus status) const;
    size_t AreaCount() const { return m_areas.size(); }
    uint64_t BytesWith(AreaStatus status) const;

    // The mapfile text.
    std::string Text(const MapHeader& header) const;

    struct Parsed;
    // Reads a mapfile text; on failure the error says what and on which line.
    static Parsed Parse(std::string_view text);

    bool operator==(const CRescueMap&) const = default;

private:
    uint64_t m_size;
    std::map<uint64_t, MapArea> m_areas;  // by pos; they tile [0, m_size)
};

struct CRescueMap::Parsed {
    std::optional<CRescueMap> map;
    std::string source;  // the header's source line, empty when it has none
    std::optional<MapFingerprint> fingerprint;
    std::string error;
};

// True for the states of areas that were tried and failed ('-', '*', '/').
bool FailedBefore(AreaStatus status);
