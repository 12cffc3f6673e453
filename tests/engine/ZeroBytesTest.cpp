// SPDX-License-Identifier: GPL-3.0-or-later
// The zero test that decides which blocks of a new image are left unwritten: one byte not zero
// anywhere, in a whole step or in the tail behind the last one, makes a block data.
#include <gtest/gtest.h>

#include <vector>

#include "engine/ZeroBytes.h"

TEST(ZeroBytesTest, OneByteNotZeroAnywhereMakesTheRunData)
{
    for (const size_t length : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{127}, size_t{32256}}) {
        std::vector<uint8_t> bytes(length + 1, 0);
        bytes[length] = 0xFF;  // just past the run: never looked at
        EXPECT_TRUE(IsAllZero(bytes.data(), length)) << "length " << length;
        for (const size_t at : {size_t{0}, length / 2, length - length % 64, length - 1}) {
            if (at >= length)
                continue;
            bytes[at] = 1;
            EXPECT_FALSE(IsAllZero(bytes.data(), length)) << "length " << length << ", byte " << at;
            bytes[at] = 0;
        }
    }
    EXPECT_TRUE(IsAllZero(nullptr, 0));
}
