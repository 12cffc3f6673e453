// SPDX-License-Identifier: GPL-3.0-or-later
#include "inventory/Utf8Cut.h"

namespace {

// A byte that continues a multi-byte character (10xxxxxx).
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string FirstCharacters(const std::string& text, size_t count)
{
    size_t end = 0;
    for (size_t seen = 0; end < text.size(); ++end) {
        // Stops at the lead byte after the last wanted character, keeping that character's
        // continuation bytes: "éa" with count 1 ends at byte 2.
        if (!IsContinuation(text[end]) && seen++ == count)
            break;
    }
    return text.substr(0, end);
}

std::string LastCharacters(const std::string& text, size_t count)
{
    // Without this, seen would never equal 0 and the whole text would come back.
    if (count == 0)
        return {};
    size_t begin = text.size();
    for (size_t seen = 0; begin > 0;) {
        --begin;
        if (!IsContinuation(text[begin]) && ++seen == count)
            break;
    }
    return text.substr(begin);
}
