// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/SectorMarker.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr size_t kPatternBytes = 24;
constexpr size_t kPatternStep = 16;
constexpr size_t kLastCopyOffset = 480;

// The pattern texts are single-byte characters; the rest of the 24 bytes is zero.
constexpr std::array<uint8_t, kPatternBytes> MakePattern(const char* text)
{
    std::array<uint8_t, kPatternBytes> pattern{};
    for (size_t i = 0; text[i] != '\0' && i < kPatternBytes; ++i)
        pattern[i] = static_cast<uint8_t>(text[i]);
    return pattern;
}

constexpr auto kMarkerA = MakePattern("**HALVORSTRAND**");
constexpr auto kMarkerB = MakePattern("** HALVORSTRAND**");

void FillPart(uint8_t* part, size_t partLength, const std::array<uint8_t, kPatternBytes>& pattern)
{
    for (size_t offset = 0; offset <= kLastCopyOffset && offset < partLength; offset += kPatternStep)
        std::memcpy(part + offset, pattern.data(), std::min(kPatternBytes, partLength - offset));
}

}  // namespace

void FillSectorMarker(uint8_t* sector, size_t length, SectorMarker marker)
{
    const auto& pattern = marker == SectorMarker::AfterRetries ? kMarkerA : kMarkerB;
    for (size_t part = 0; part < length; part += kMarkerPartBytes)
        FillPart(sector + part, std::min(kMarkerPartBytes, length - part), pattern);
}
