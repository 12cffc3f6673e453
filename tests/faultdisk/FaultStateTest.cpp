// SPDX-License-Identifier: GPL-3.0-or-later
// The fault disk's own bookkeeping: which requests fail, and how control commands change it.
#include "tools/faultdisk/FaultState.h"

#include <algorithm>
#include <cerrno>
#include <vector>
#include <gtest/gtest.h>

namespace {

using faultdisk::FaultState;
using faultdisk::SectorRanges;

// Checks a simulated disk on two levels: a set of sector ranges, and a fault state that text
// commands change. Apply takes one command per line; ReadError, WriteError, CorruptRead and
// ReadDelayMs then answer for a request given as byte offset and length. Commands count in sectors
// and requests in bytes, hence the multiplications by the sector size. Faults and counters add up
// within a test, so the order of its steps matters.
TEST(FaultDiskRanges, AddAndRemoveKeepDisjointRanges)
{
    SectorRanges ranges;
    ranges.Add(10, 5);   // 10-14
    ranges.Add(20, 1);   // 20
    ranges.Add(15, 5);   // touches both: 10-20
    EXPECT_EQ(ranges.Text(), "10-20");
    ranges.Add(30, 2);
    ranges.Add(12, 0);   // nothing
    EXPECT_EQ(ranges.Text(), "10-20 30-31");
    ranges.Remove(12, 3);  // splits 10-20
    EXPECT_EQ(ranges.Text(), "10-11 15-20 30-31");
    ranges.Remove(0, 11);  // cuts the front
    ranges.Remove(31, 100);
    EXPECT_EQ(ranges.Text(), "11 15-20 30");
    ranges.Add(0, 100);
    EXPECT_EQ(ranges.Text(), "0-99");
    ranges.Clear();
    EXPECT_EQ(ranges.Text(), "");
}

// A range ends before first + count: 0+8 stops at sector 7 and misses 8-9, while 0+9 reaches
// sector 8 and hits. A count of 0 hits nothing, even when it starts inside the range.
TEST(FaultDiskRanges, IntersectsAtTheEdges)
{
    SectorRanges ranges;
    ranges.Add(8, 2);  // 8-9
    struct Case {
        uint64_t first, count;
        bool hit;
    };
    for (const Case c : {Case{0, 8, false}, Case{0, 9, true}, Case{9, 1, true}, Case{10, 5, false},
                         Case{7, 1, false}, Case{8, 0, false}, Case{0, 100, true}})
        EXPECT_EQ(ranges.Intersects(c.first, c.count), c.hit) << c.first << "+" << c.count;
}

// Read and write faults are kept apart, so "bad 9" lets writes to sector 9 through. One faulty
// sector fails the whole request: bytes 4096-8191 are sectors 8-15, which include 9. While
// unplugged, ENODEV takes the place of these answers.
TEST(FaultDiskState, RequestsTouchingAFaultySectorFailWhole)
{
    FaultState state(512, 1 << 20);
    ASSERT_TRUE(state.Apply("bad 9\nbadwrite 20 2\n"));
    EXPECT_EQ(state.ReadError(8 * 512, 512), 0);
    EXPECT_EQ(state.ReadError(9 * 512, 512), EIO);
    EXPECT_EQ(state.ReadError(4096, 4096), EIO);        // the page around it
    EXPECT_EQ(state.ReadError(9 * 512 + 511, 1), EIO);  // its last byte
    EXPECT_EQ(state.ReadError(10 * 512, 512), 0);
    EXPECT_EQ(state.ReadError(20 * 512, 512), 0);  // write faults do not fail reads
    EXPECT_EQ(state.WriteError(21 * 512, 512), EIO);
    EXPECT_EQ(state.WriteError(9 * 512, 512), 0);

    ASSERT_TRUE(state.Apply("unplug"));
    EXPECT_EQ(state.ReadError(0, 512), ENODEV);
    EXPECT_EQ(state.WriteError(0, 512), ENODEV);
    EXPECT_EQ(state.OtherError(), ENODEV);
    ASSERT_TRUE(state.Apply("replug\ngood 9\n"));
    EXPECT_EQ(state.ReadError(9 * 512, 512), 0);
    EXPECT_EQ(state.OtherError(), 0);

    const std::string text = state.Text();
    // Requests refused while unplugged count too: six reads before, one during and one after make
    // 8, and three of the first six plus the unplugged one make 4 failures.
    EXPECT_NE(text.find("reads 8\nfailed-reads 4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("writes 3\nfailed-writes 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("badwrite 20-21\n"), std::string::npos) << text;
}

// Corruption is silent: ReadError stays 0, and CorruptRead alters the caller's buffer once the
// data is in it. Only a sector's first byte changes, and only if the read covers it.
TEST(FaultDiskState, CorruptSectorsReadWithTheirFirstByteInvertedUntilHealed)
{
    FaultState state(512, 1 << 20);
    ASSERT_TRUE(state.Apply("corrupt 3 2\n"));
    EXPECT_NE(state.Text().find("corrupt 3-4\n"), std::string::npos) << state.Text();
    EXPECT_EQ(state.ReadError(0, 4096), 0);  // the read goes through

    struct Case {
        uint64_t offset;
        uint64_t length;
        std::vector<uint64_t> inverted;  // offsets into the read
    };
    // In the third case the read starts at byte 1537 and sector 4 at byte 2048, so the inverted
    // byte is at index 511.
    const Case cases[] = {
        {0, 4096, {3 * 512, 4 * 512}},
        {4 * 512, 512, {0}},
        {3 * 512 + 1, 1023, {511}},  // sector 3's first byte lies before the read
        {5 * 512, 512, {}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> data(c.length, 0x5A);
        state.CorruptRead(c.offset, data.data(), c.length);
        for (uint64_t i = 0; i < c.length; ++i) {
            const bool inverted = std::find(c.inverted.begin(), c.inverted.end(), i) != c.inverted.end();
            ASSERT_EQ(data[i], inverted ? 0xA5 : 0x5A) << "read at " << c.offset << ", byte " << i;
        }
    }

    ASSERT_TRUE(state.Apply("good 3\n"));
    std::vector<unsigned char> data(1024, 0);
    state.CorruptRead(3 * 512, data.data(), data.size());
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[512], 0xFF);
    ASSERT_TRUE(state.Apply("clear"));
    EXPECT_NE(state.Text().find("corrupt \n"), std::string::npos);
}

// The last argument says whether the read failed. A failed read takes the fail delay even at
// sector 0, which was never marked bad; a successful one takes the slow delay, 10 ms unless set,
// only if it touches a slow sector.
TEST(FaultDiskState, FailingAndSlowReadsTakeTheirDelays)
{
    FaultState state(512, 1 << 20);
    ASSERT_TRUE(state.Apply("bad 10 2\nslow 100 8\nfaildelay 20\n"));
    EXPECT_EQ(state.ReadDelayMs(0, 4096, false), 0u) << "nothing slow by default";
    EXPECT_EQ(state.ReadDelayMs(10 * 512, 512, true), 20u);
    EXPECT_EQ(state.ReadDelayMs(96 * 512, 4096, false), 10u) << "touches sector 100";
    EXPECT_EQ(state.ReadDelayMs(108 * 512, 512, false), 0u);
    // Healing cuts the slow range 100-107 down to 104-107, so a read of exactly 100-103 has no
    // delay.
    ASSERT_TRUE(state.Apply("slowdelay 3\ngood 100 4\n"));
    EXPECT_EQ(state.ReadDelayMs(100 * 512, 2048, false), 0u);
    EXPECT_EQ(state.ReadDelayMs(104 * 512, 512, false), 3u);
    const std::string text = state.Text();
    EXPECT_NE(text.find("slow 104-107\nfail-delay-ms 20\nslow-delay-ms 3\n"), std::string::npos) << text;
    ASSERT_TRUE(state.Apply("clear"));
    EXPECT_EQ(state.ReadDelayMs(104 * 512, 512, false), 0u);
    EXPECT_EQ(state.ReadDelayMs(0, 512, true), 20u) << "the delays outlast a clear";
    for (const char* line : {"faildelay", "faildelay x", "faildelay 1 2", "slowdelay -3"})
        EXPECT_FALSE(state.Apply(line)) << line;
}

TEST(FaultDiskState, RefusesWhatIsNotACommand)
{
    FaultState state(4096, 1 << 20);
    for (const char* line : {"bad", "bad x", "bad 1 2 3", "bad -1", "bad 1 x", "unplug now", "explode",
                             "bad 18446744073709551615 2"})
        EXPECT_FALSE(state.Apply(line)) << line;
    // Blank lines, extra blanks and a carriage return do no harm. Without a count, "bad" marks one
    // sector, here bytes 4096-8191 because this disk has 4096-byte sectors.
    EXPECT_TRUE(state.Apply("  \n\nbad 1 \r\n"));
    EXPECT_EQ(state.ReadError(4096, 4096), EIO);
}

}  // namespace
