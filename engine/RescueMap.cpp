// SPDX-License-Identifier: GPL-3.0-or-later
// The rescue map's areas and its mapfile text.
#include "engine/RescueMap.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr const char* kSourceComment = "# Source: ";
// "# Fingerprint: xxh3-64 0x<hash> of 0x<length> bytes at 0x<pos>"
constexpr const char* kFingerprintComment = "# Fingerprint: ";
constexpr const char* kFingerprintHash = "xxh3-64";
// These characters are the AreaStatus values themselves, so Status and Text convert between the
// two with a plain cast.
constexpr const char* kStatusCharacters = "?*/-+";

// Pads to at least eight digits, so 4096 becomes 0x00001000; the longest value takes 18 characters
// and fits the buffer.
std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

// The words are views into the line and hold only as long as the text behind it does.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos])))
            ++pos;
        size_t end = pos;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
            ++end;
        // Blanks at the end of the line leave end equal to pos, and no empty word is added.
        if (end > pos)
            words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// A number as ddrescue writes it: hexadecimal with "0x", else decimal (octal with a leading 0).
std::optional<uint64_t> Number(std::string_view word)
{
    int base = 10;
    std::string_view digits = word;
    // A bare "0x" is too short for this branch; it is taken as octal below and fails at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        // "010" gives 8 here, while a single "0" stays decimal and gives 0.
        base = 8;
        digits.remove_prefix(1);
    }
    uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
    // The whole word must be a number: "12k" stops at the k, and a value beyond 64 bits sets the
    // error.
    if (digits.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<AreaStatus> Status(std::string_view word)
{
    if (word.size() != 1 || std::string_view(kStatusCharacters).find(word[0]) == std::string_view::npos)
        return std::nullopt;
    return static_cast<AreaStatus>(word[0]);
}

// "pos size status"; false when the words are not one.
bool AreaLine(const std::vector<std::string_view>& words, MapArea& area)
{
    if (words.size() != 3)
        return false;
    const std::optional<uint64_t> pos = Number(words[0]);
    const std::optional<uint64_t> size = Number(words[1]);
    const std::optional<AreaStatus> status = Status(words[2]);
    if (!pos || !size || !status)
        return false;
    area = MapArea{*pos, *size, *status};
    return true;
}

// Starts from a fresh Parsed, so nothing read before the bad line goes out with the error.
CRescueMap::Parsed Fail(size_t line, const std::string& what)
{
    CRescueMap::Parsed parsed;
    parsed.error = "line " + std::to_string(line) + ": " + what;
    return parsed;
}

}  // namespace

bool FailedBefore(AreaStatus status)
{
    return status == AreaStatus::Bad || status == AreaStatus::NonTrimmed || status == AreaStatus::NonScraped;
}

// The map keeps its areas keyed by start, without gaps or overlaps from 0 to m_size, and
// neighbours differ in status. The lookups below rely on this; a map of size 0 has no areas.
CRescueMap::CRescueMap(uint64_t sizeBytes) : m_size(sizeBytes)
{
    if (sizeBytes > 0)
        m_areas.emplace(0, MapArea{0, sizeBytes, AreaStatus::Untried});
}

// Cuts the areas at both ends of the span, replaces what lies between and merges equal neighbours.
// With 100 untried bytes, marking 20 to 50 finished leaves untried 0 to 20, finished 20 to 50 and
// untried 50 to 100; marking 50 to 60 finished then extends the middle area to 60.
void CRescueMap::Mark(uint64_t pos, uint64_t size, AreaStatus status)
{
    if (pos >= m_size || size == 0)
        return;
    // The size is cut to what is left of the map before pos is added, so a huge size cannot
    // overflow the sum.
    const uint64_t end = std::min(m_size - pos, size) + pos;
    // Split the areas that straddle pos and end, then replace everything in between.
    const auto splitAt = [this](uint64_t at) {
        // The span may end exactly at the end of the map, where there is no area to cut.
        if (at >= m_size)
            return;
        // The last area starting at or before the position is the one that holds it; one exists
        // because the first starts at 0.
        auto it = std::prev(m_areas.upper_bound(at));
        MapArea& area = it->second;
        if (area.pos == at)
            return;
        const uint64_t areaEnd = area.pos + area.size;
        area.size = at - area.pos;
        m_areas.emplace(at, MapArea{at, areaEnd - at, area.status});
    };
    splitAt(pos);
    splitAt(end);
    // After the two cuts, the areas starting in the span also end in it, so erasing them touches
    // nothing outside.
    m_areas.erase(m_areas.lower_bound(pos), m_areas.lower_bound(end));
    auto inserted = m_areas.emplace(pos, MapArea{pos, end - pos, status}).first;
    // Merge with the following and the preceding area.
    if (auto next = std::next(inserted); next != m_areas.end() && next->second.status == status) {
        inserted->second.size += next->second.size;
        m_areas.erase(next);
    }
    // The following area was merged first, so its size comes along when the new area goes into the
    // preceding one. One merge on either side is enough, as neighbours differed in status before.
    if (inserted != m_areas.begin()) {
        auto previous = std::prev(inserted);
        if (previous->second.status == status) {
            previous->second.size += inserted->second.size;
            m_areas.erase(inserted);
        }
    }
}

AreaStatus CRescueMap::StatusAt(uint64_t pos) const
{
    // Positions past the end count as finished: there is nothing left to copy there.
    if (pos >= m_size)
        return AreaStatus::Finished;
    return std::prev(m_areas.upper_bound(pos))->second.status;
}

bool CRescueMap::All(uint64_t pos, uint64_t size, AreaStatus status) const
{
    // Goes from area to area rather than by sector. What lies past the end of the map is ignored,
    // so a span wholly outside it, or an empty one, gives true.
    for (uint64_t at = pos; at < pos + size && at < m_size;) {
        const MapArea& area = std::prev(m_areas.upper_bound(at))->second;
        if (area.status != status)
            return false;
        at = area.pos + area.size;
    }
    return true;
}

bool CRescueMap::Any(uint64_t pos, uint64_t size, AreaStatus status) const
{
    // The same walk as in All, but an empty span or one outside the map gives false.
    for (uint64_t at = pos; at < pos + size && at < m_size;) {
        const MapArea& area = std::prev(m_areas.upper_bound(at))->second;
        if (area.status == status)
            return true;
        at = area.pos + area.size;
    }
    return false;
}

std::vector<MapArea> CRescueMap::Areas() const
{
    std::vector<MapArea> areas;
    areas.reserve(m_areas.size());
    for (const auto& [pos, area] : m_areas)
        areas.push_back(area);
    return areas;
}

// The area holding pos counts too and is returned whole, so it may start before pos: with an
// untried area from 20 to 100, asking from 50 returns the one at 20. Callers that must not go back
// have to cut it themselves.
std::optional<MapArea> CRescueMap::NextWith(uint64_t pos, AreaStatus status) const
{
    if (pos >= m_size)
        return std::nullopt;
    for (auto it = std::prev(m_areas.upper_bound(pos)); it != m_areas.end(); ++it) {
        if (it->second.status == status)
            return it->second;
    }
    return std::nullopt;
}

std::optional<MapArea> CRescueMap::PreviousWith(uint64_t end, AreaStatus status) const
{
    if (end == 0 || m_areas.empty())
        return std::nullopt;
    // Stepping back from here first reaches the area that holds the byte before end. It is
    // returned whole and may run past end; an area starting exactly at end is left out.
    auto it = m_areas.lower_bound(std::min(end, m_size));  // the first area starting at or after end
    while (it != m_areas.begin()) {
        --it;
        if (it->second.status == status)
            return it->second;
    }
    return std::nullopt;
}

uint64_t CRescueMap::BytesWith(AreaStatus status) const
{
    uint64_t bytes = 0;
    for (const auto& [pos, area] : m_areas)
        bytes += area.status == status ? area.size : 0;
    return bytes;
}

std::string CRescueMap::Text(const MapHeader& header) const
{
    // A line of at most 2 x 18 digits, 2 x 2 blanks, the status and the newline an area.
    constexpr size_t kHeaderBytes = 1024;
    constexpr size_t kAreaLineBytes = 42;
    std::string text;
    // Only a reservation to save reallocations; a longer header still fits, as the string grows.
    text.reserve(kHeaderBytes + header.commandLine.size() + header.source.size() + m_areas.size() * kAreaLineBytes);
    text += kOwnMapFirstLine;
    text += "# Command line: " + header.commandLine + "\n";
    text += "# Start time:   " + header.startTime + "\n";
    text += "# Current time: " + header.currentTime + "\n";
    if (!header.source.empty())
        text += kSourceComment + header.source + "\n";
    if (const auto& fingerprint = header.fingerprint) {
        char hash[24];
        // The hash is written with all 16 digits, unlike the positions; Number reads both forms.
        std::snprintf(hash, sizeof hash, "0x%016" PRIX64, fingerprint->hash);
        text += std::string(kFingerprintComment) + kFingerprintHash + " " + hash + " of " + Hex(fingerprint->length) +
                " bytes at " + Hex(fingerprint->pos) + "\n";
    }
    if (header.currentStatus == AreaStatus::Finished)
        text += "# Finished\n";
    // Parse takes the first line that is neither blank nor a comment as the status line, so the
    // status must be written before the areas.
    text += "# current_pos  current_status  current_pass\n";
    text += Hex(header.currentPos) + "     " + static_cast<char>(header.currentStatus) + "               " +
            std::to_string(header.currentPass) + "\n";
    text += "#      pos        size  status\n";
    for (const auto& [pos, area] : m_areas)
        text += Hex(area.pos) + "  " + Hex(area.size) + "  " + static_cast<char>(area.status) + "\n";
    return text;
}

// Reads the text line by line: one status line, then areas that must join up from 0. The first bad
// line ends the reading with its number and the reason.
CRescueMap::Parsed CRescueMap::Parse(std::string_view text)
{
    std::string source;
    std::optional<MapFingerprint> fingerprint;
    bool statusSeen = false;
    // The areas go straight into the map's own tree, in order; neighbours of one status merge.
    std::map<uint64_t, MapArea> areas;
    uint64_t expected = 0;
    size_t lineNumber = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        // This and the fingerprint must be looked for before the general comment test below, which
        // would skip them, as they start with # too.
        if (line.starts_with(kSourceComment)) {
            source = std::string(line.substr(std::string_view(kSourceComment).size()));
            // Trailing blanks are cut, and with them the carriage return of a file with CRLF line
            // ends.
            while (!source.empty() && std::isspace(static_cast<unsigned char>(source.back())))
                source.pop_back();
            continue;
        }
        if (line.starts_with(kFingerprintComment)) {
            const std::vector<std::string_view> words = Words(line.substr(std::string_view(kFingerprintComment).size()));
            const bool shaped = words.size() == 7 && words[0] == kFingerprintHash && words[2] == "of" &&
                                words[4] == "bytes" && words[5] == "at";
            const auto hash = shaped ? Number(words[1]) : std::nullopt;
            const auto length = shaped ? Number(words[3]) : std::nullopt;
            const auto pos = shaped ? Number(words[6]) : std::nullopt;
            // Besides the numbers, the length must not be 0 and the end must fit 64 bits, so that
            // the sum compared with the map's size at the end cannot wrap.
            if (!hash || !length || !pos ||
                *length == 0 || *length > UINT64_MAX - *pos)
                return Fail(lineNumber, "not a fingerprint line (xxh3-64 HASH of LENGTH bytes at POS)");
            fingerprint = MapFingerprint{*pos, *length, *hash};
            continue;
        }
        if (line.starts_with("#"))
            continue;
        const std::vector<std::string_view> words = Words(line);
        if (words.empty())
            continue;
        if (!statusSeen) {
            // The values are only checked here, not kept; the pass may be left out.
            if (words.size() < 2 || words.size() > 3 || !Number(words[0]) || !Status(words[1]) ||
                (words.size() == 3 && !Number(words[2])))
                return Fail(lineNumber, "not a mapfile status line (current_pos current_status [current_pass])");
            statusSeen = true;
            continue;
        }
        MapArea area;
        if (!AreaLine(words, area))
            return Fail(lineNumber, "not a mapfile area line (pos size status)");
        // Since expected starts at 0, this refuses a first area elsewhere, and any gap, overlap or
        // wrong order after it.
        if (area.pos != expected)
            return Fail(lineNumber, "the area does not start where the one before it ended (" + Hex(expected) + ")");
        // An area without size would share its start with the next one, and one past 64 bits would
        // wrap expected.
        if (area.size == 0 || area.size > UINT64_MAX - area.pos)
            return Fail(lineNumber, "the area has no size or runs past the end of all sizes");
        expected = area.pos + area.size;
        // Merging keeps neighbours different in status, as Mark needs: finished areas of 0x1000
        // bytes at 0 and 0x2000 at 0x1000 become one of 0x3000.
        if (!areas.empty() && std::prev(areas.end())->second.status == area.status)
            std::prev(areas.end())->second.size += area.size;
        else
            areas.emplace_hint(areas.end(), area.pos, area);
    }
    if (!statusSeen)
        return Fail(lineNumber, "no mapfile status line: not a mapfile");
    if (areas.empty())
        return Fail(lineNumber, "the mapfile holds no areas");
    Parsed parsed;
    CRescueMap map;
    // The end of the last area is the size of the map, as the areas cover everything from 0.
    map.m_size = expected;
    map.m_areas = std::move(areas);
    // Checked only now because the fingerprint line may come before the areas, when the size is
    // not known yet.
    if (fingerprint && fingerprint->pos + fingerprint->length > map.SizeBytes())
        return Fail(lineNumber, "the fingerprint lies past the end of the map");
    parsed.map = std::move(map);
    parsed.source = std::move(source);
    parsed.fingerprint = fingerprint;
    return parsed;
}
