#include "tools/faultdisk/FaultState.h"

#include <cerrno>
#include <charconv>
#include <vector>

namespace faultdisk {

void SectorRanges::Add(uint64_t first, uint64_t count)
{
    if (count == 0)
        return;
    uint64_t end = first + count;
    // Merge with every range that overlaps or touches [first, end).
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin() && std::prev(it)->second >= first)
        --it;
    while (it != ranges_.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        it = ranges_.erase(it);
    }
    ranges_.emplace(first, end);
}

void SectorRanges::Remove(uint64_t first, uint64_t count)
{
    if (count == 0)
        return;
    const uint64_t end = first + count;
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin())
        --it;
    while (it != ranges_.end() && it->first < end) {
        const uint64_t rangeFirst = it->first;
        const uint64_t rangeEnd = it->second;
        if (rangeEnd <= first) {
            ++it;
            continue;
        }
        it = ranges_.erase(it);
        if (rangeFirst < first)
            ranges_.emplace(rangeFirst, first);
        if (rangeEnd > end)
            ranges_.emplace(end, rangeEnd);
    }
}

bool SectorRanges::Intersects(uint64_t first, uint64_t count) const
{
    if (count == 0)
        return false;
    auto it = ranges_.upper_bound(first);  // first range starting after `first`
    if (it != ranges_.begin() && std::prev(it)->second > first)
        return true;
    return it != ranges_.end() && it->first < first + count;
}

std::string SectorRanges::Text() const
{
    std::string text;
    for (const auto& [first, end] : ranges_) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(first);
        if (end - first > 1)
            text += '-' + std::to_string(end - 1);
    }
    return text;
}

FaultState::FaultState(uint32_t sectorSize, uint64_t sizeBytes)
    : sectorSize_(sectorSize), sizeBytes_(sizeBytes)
{
}

namespace {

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
    return ec == std::errc() && ptr == word.data() + word.size();
}

}  // namespace

bool FaultState::Apply(std::string_view commands)
{
    size_t pos = 0;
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
            unplugged_ = true;
        else if (verb == "replug")
            unplugged_ = false;
        else if (verb == "clear") {
            badReads_.Clear();
            badWrites_.Clear();
        } else
            return false;
        return true;
    }
    uint64_t first = 0;
    uint64_t count = 1;
    if (words.size() > 3 || !ParseNumber(words[1], first))
        return false;
    if (words.size() == 3 && !ParseNumber(words[2], count))
        return false;
    if (count > UINT64_MAX - first)
        return false;
    if (verb == "bad")
        badReads_.Add(first, count);
    else if (verb == "badwrite")
        badWrites_.Add(first, count);
    else if (verb == "good") {
        badReads_.Remove(first, count);
        badWrites_.Remove(first, count);
    } else
        return false;
    return true;
}

bool FaultState::Touches(const SectorRanges& ranges, uint64_t offset, uint64_t length) const
{
    if (length == 0)
        return false;
    const uint64_t first = offset / sectorSize_;
    const uint64_t last = (offset + length - 1) / sectorSize_;
    return ranges.Intersects(first, last - first + 1);
}

int FaultState::ReadError(uint64_t offset, uint64_t length)
{
    ++reads_;
    int error = 0;
    if (unplugged_)
        error = ENODEV;
    else if (Touches(badReads_, offset, length))
        error = EIO;
    if (error != 0)
        ++failedReads_;
    return error;
}

int FaultState::WriteError(uint64_t offset, uint64_t length)
{
    ++writes_;
    int error = 0;
    if (unplugged_)
        error = ENODEV;
    else if (Touches(badWrites_, offset, length))
        error = EIO;
    if (error != 0)
        ++failedWrites_;
    return error;
}

int FaultState::OtherError() const
{
    return unplugged_ ? ENODEV : 0;
}

std::string FaultState::Text() const
{
    std::string text;
    text += "sector-size " + std::to_string(sectorSize_) + '\n';
    text += "size " + std::to_string(sizeBytes_) + '\n';
    text += std::string("unplugged ") + (unplugged_ ? "1" : "0") + '\n';
    text += "bad " + badReads_.Text() + '\n';
    text += "badwrite " + badWrites_.Text() + '\n';
    text += "reads " + std::to_string(reads_) + '\n';
    text += "failed-reads " + std::to_string(failedReads_) + '\n';
    text += "writes " + std::to_string(writes_) + '\n';
    text += "failed-writes " + std::to_string(failedWrites_) + '\n';
    return text;
}

}  // namespace faultdisk
