// SPDX-License-Identifier: GPL-3.0-or-later
#include "inventory/SizeText.h"

#include <gtest/gtest.h>

// Checks both size formatters at their unit boundaries, with units that are powers of 1024.
TEST(SizeText, CoarseUnitsSwitchAtOneGigabyte)
{
    const struct { int64_t bytes; const char* text; } cases[] = {
        {1073741824, "1.00 GB"},
        {1073741823, "1024.00 MB"},
        {524288, "0.50 MB"},
        {0, "0.00 MB"},
        {2000398934016, "1863.02 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSizeText(c.bytes), c.text) << c.bytes;
}

// Below a boundary the smaller unit stays, even when rounding reaches 1024: 1048575 / 1024 is
// 1023.999, shown as "1024.00 KB".
TEST(SizeText, FineUnitsPickTheLargestReached)
{
    const struct { int64_t bytes; const char* text; } cases[] = {
        {0, "0 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1.00 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741824, "1.00 GB"},
        {1610612736, "1.50 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSizeTextFine(c.bytes), c.text) << c.bytes;
}
