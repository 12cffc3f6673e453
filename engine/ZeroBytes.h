// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a run of bytes holds only zeros: 64 bytes a step, ORed word by word (which the
// compiler turns into vector instructions), stopping at the first step that is not all zero.
// A block of data is told from a blank one within its first bytes; a blank one costs one pass
// at memory speed.
#include <cstddef>
#include <cstdint>
#include <cstring>

inline bool IsAllZero(const uint8_t* bytes, size_t length)
{
    constexpr size_t kStep = 64;
    size_t at = 0;
    for (; at + kStep <= length; at += kStep) {
        uint64_t words[kStep / sizeof(uint64_t)];
        std::memcpy(words, bytes + at, kStep);
        uint64_t any = 0;
        for (const uint64_t word : words)
            any |= word;
        if (any != 0)
            return false;
    }
    for (; at < length; ++at) {
        if (bytes[at] != 0)
            return false;
    }
    return true;
}
