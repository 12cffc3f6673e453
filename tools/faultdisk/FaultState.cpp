// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/faultdisk/FaultState.h"

#include <cerrno>
#include <charconv>
#include <vector>

namespace faultdisk {

// Keeps the ranges disjoint and with a gap between them. With [2,5) and [8,10) stored, Add(5, 3)
// touches both and leaves the single range [2,10).
void SectorRanges::Add(uint64_t first, uint64_t count)
{
    if (count == 0)
        return;
    // The sum must not wrap; ApplyLine refuses such numbers before it calls here.
    uint64_t end = first + count;
    // Merge with every range that overlaps or touches [first, end).
    auto it = m_ranges.upper_bound(first);
    // One step back is enough: as ranges never touch, only the nearest earlier one can reach
    // `first`.
    if (it != m_ranges.begin() && std::prev(it)->second >= first)
        --it;
    // `end` can grow inside the loop. The `<=` also takes in a range that starts exactly at `end`.
    while (it != m_ranges.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        it = m_ranges.erase(it);
    }
    m_ranges.emplace(first, end);
}

// Cuts the sectors out and keeps what sticks out on either side: Remove(4, 3) on [2,10) leaves
// [2,4) and [7,10).
void SectorRanges::Remove(uint64_t first, uint64_t count)
{
    if (count == 0)
        return;
    const uint64_t end = first + count;
    auto it = m_ranges.upper_bound(first);
    if (it != m_ranges.begin())
        --it;
    while (it != m_ranges.end() && it->first < end) {
        const uint64_t rangeFirst = it->first;
        const uint64_t rangeEnd = it->second;
        // The range stepped back to may end before the cut begins, and then stays whole.
        if (rangeEnd <= first) {
            ++it;
            continue;
        }
        // `it` moves to the next old range before the remainders go in. Both sort ahead of it, so
        // the loop doesn't visit them again.
        it = m_ranges.erase(it);
        if (rangeFirst < first)
            m_ranges.emplace(rangeFirst, first);
        if (rangeEnd > end)
            m_ranges.emplace(end, rangeEnd);
    }
}

bool SectorRanges::Intersects(uint64_t first, uint64_t count) const
{
    if (count == 0)
        return false;
    auto it = m_ranges.upper_bound(first);  // first range starting after `first`
    // Of the ranges starting at or before `first`, the last one reaches furthest, so it alone
    // needs a look. Ends are exclusive: [2,5) doesn't hold sector 5.
    if (it != m_ranges.begin() && std::prev(it)->second > first)
        return true;
    return it != m_ranges.end() && it->first < first + count;
}

std::string SectorRanges::Text() const
{
    std::string text;
    for (const auto& [first, end] : m_ranges) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(first);
        // Stored ends are exclusive and printed ones inclusive: [7,10) gives 7-9, and [4,5) gives
        // just 4.
        if (end - first > 1)
            text += '-' + std::to_string(end - 1);
    }
    return text;
}

// The sector size must not be zero, as Touches divides by it. The size in bytes is only reported
// by Text.
FaultState::FaultState(uint32_t sectorSize, uint64_t sizeBytes)
    : m_sectorSize(sectorSize), m_sizeBytes(sizeBytes)
{
}

namespace {

// The words are views into `line` and must not outlive it. A carriage return counts as a blank, so
// lines ending in CR LF work too.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r'))
            ++pos;
        size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        if (end > pos)
            words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

bool ParseNumber(std::string_view word, uint64_t& value)
{
    const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be digits: 12x, -1 and a value too large for 64 bits are all refused.
    return ec == std::errc() && ptr == word.data() + word.size();
}

}  // namespace

bool FaultState::Apply(std::string_view commands)
{
    size_t pos = 0;
    // With `<=` the text after a final newline is handled as one more, empty line, which ApplyLine
    // accepts. Lines before a bad one stay applied.
    while (pos <= commands.size()) {
        size_t end = commands.find('\n', pos);
        if (end == std::string_view::npos)
            end = commands.size();
        if (!ApplyLine(commands.substr(pos, end - pos)))
            return false;
        pos = end + 1;
    }
    return true;
}

bool FaultState::ApplyLine(std::string_view line)
{
    const std::vector<std::string_view> words = Words(line);
    if (words.empty())
        return true;
    const std::string_view verb = words[0];
    if (words.size() == 1) {
        if (verb == "unplug")
            m_unplugged = true;
        else if (verb == "replug")
            m_unplugged = false;
        else if (verb == "clear") {
            // Only the lists are emptied; the delays, the counters and the unplugged state stay.
            m_badReads.Clear();
            m_badWrites.Clear();
            m_corrupt.Clear();
            m_slow.Clear();
        } else
            return false;
        return true;
    }
    uint64_t first = 0;
    // Without a count the command means one sector: bad 7 covers sector 7 alone.
    uint64_t count = 1;
    if (verb == "faildelay" || verb == "slowdelay") {
        if (words.size() != 2 || !ParseNumber(words[1], first))
            return false;
        (verb == "faildelay" ? m_failDelayMs : m_slowDelayMs) = first;
        return true;
    }
    if (words.size() > 3 || !ParseNumber(words[1], first))
        return false;
    if (words.size() == 3 && !ParseNumber(words[2], count))
        return false;
    // Guarantees that first + count fits in 64 bits, which Add and Remove rely on for their
    // exclusive end.
    if (count > UINT64_MAX - first)
        return false;
    if (verb == "bad")
        m_badReads.Add(first, count);
    else if (verb == "badwrite")
        m_badWrites.Add(first, count);
    else if (verb == "corrupt")
        m_corrupt.Add(first, count);
    else if (verb == "slow")
        m_slow.Add(first, count);
    else if (verb == "good") {
        m_badReads.Remove(first, count);
        m_badWrites.Remove(first, count);
        m_corrupt.Remove(first, count);
        m_slow.Remove(first, count);
    } else
        return false;
    return true;
}

// Turns a byte request into the sectors it overlaps, even partly. With 512-byte sectors, 100 bytes
// at offset 1000 end at byte 1099 and so touch sectors 1 and 2.
bool FaultState::Touches(const SectorRanges& ranges, uint64_t offset, uint64_t length) const
{
    // Without this, length 0 at offset 0 would wrap below zero in the line for `last`.
    if (length == 0)
        return false;
    const uint64_t first = offset / m_sectorSize;
    const uint64_t last = (offset + length - 1) / m_sectorSize;
    return ranges.Intersects(first, last - first + 1);
}

// Counts the request as well as judging it, so it must be called exactly once per read. Being
// unplugged takes precedence over the bad list.
int FaultState::ReadError(uint64_t offset, uint64_t length)
{
    ++m_reads;
    int error = 0;
    if (m_unplugged)
        error = ENODEV;
    else if (Touches(m_badReads, offset, length))
        error = EIO;
    if (error != 0)
        ++m_failedReads;
    return error;
}

// The write counterpart of ReadError, with its own list and counters; it too must run once per
// request.
int FaultState::WriteError(uint64_t offset, uint64_t length)
{
    ++m_writes;
    int error = 0;
    if (m_unplugged)
        error = ENODEV;
    else if (Touches(m_badWrites, offset, length))
        error = EIO;
    if (error != 0)
        ++m_failedWrites;
    return error;
}

// Alters only the caller's buffer, so `length` must be the bytes really read, not the bytes asked
// for.
void FaultState::CorruptRead(uint64_t offset, unsigned char* data, uint64_t length) const
{
    if (length == 0 || !Touches(m_corrupt, offset, length))
        return;
    // Sectors whose first byte lies inside the read.
    for (uint64_t sector = (offset + m_sectorSize - 1) / m_sectorSize; sector * m_sectorSize < offset + length;
         ++sector) {
        if (m_corrupt.Contains(sector))
            data[sector * m_sectorSize - offset] ^= 0xFF;
    }
}

// `failed` is the outcome of ReadError for the same request. A failure from being unplugged waits
// for the fail delay too.
uint64_t FaultState::ReadDelayMs(uint64_t offset, uint64_t length, bool failed) const
{
    if (failed)
        return m_failDelayMs;
    return Touches(m_slow, offset, length) ? m_slowDelayMs : 0;
}

int FaultState::OtherError() const
{
    return m_unplugged ? ENODEV : 0;
}

// An empty list still gets its line, with nothing after the blank.
std::string FaultState::Text() const
{
    std::string text;
    text += "sector-size " + std::to_string(m_sectorSize) + '\n';
    text += "size " + std::to_string(m_sizeBytes) + '\n';
    text += std::string("unplugged ") + (m_unplugged ? "1" : "0") + '\n';
    text += "bad " + m_badReads.Text() + '\n';
    text += "badwrite " + m_badWrites.Text() + '\n';
    text += "corrupt " + m_corrupt.Text() + '\n';
    text += "slow " + m_slow.Text() + '\n';
    text += "fail-delay-ms " + std::to_string(m_failDelayMs) + '\n';
    text += "slow-delay-ms " + std::to_string(m_slowDelayMs) + '\n';
    text += "reads " + std::to_string(m_reads) + '\n';
    text += "failed-reads " + std::to_string(m_failedReads) + '\n';
    text += "writes " + std::to_string(m_writes) + '\n';
    text += "failed-writes " + std::to_string(m_failedWrites) + '\n';
    return text;
}

}  // namespace faultdisk
