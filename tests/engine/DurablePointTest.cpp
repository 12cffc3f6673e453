// SPDX-License-Identifier: GPL-3.0-or-later
// The durable point's book on its own: when a flush is due (an interval and a spacing apart), how far the copy goes back after
// a replaced destination lost writes, and which errors are told again after going back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "engine/DurablePoint.h"
#include "engine/Notifications.h"

namespace {

// The destination is replaced by one opened again after the old one could not flush; the
// copy goes back.
uint64_t LoseWritesAndGoBack(CDurablePoint& book)
{
    book.NoteReplacedUnflushed();
    book.NoteDestinationOpened();
    EXPECT_TRUE(book.LostWrites());
    return book.TakeRewind();
}

constexpr uint32_t kSectorSize = 512;
constexpr uint64_t kStart = 100;
constexpr uint64_t kIntervalSectors = CDurablePoint::kFlushIntervalBytes / kSectorSize;

TEST(DurablePoint, AFlushIsDueOncePerIntervalAndSpacingAndOnlyFlushesMoveTheDurableEnd)
{
    CDurablePoint book;
    book.Begin(kStart, kSectorSize);
    EXPECT_EQ(book.Durable().first, kStart);
    EXPECT_EQ(book.Durable().end, kStart);

    const CDurablePoint::Clock::time_point start{};
    const auto spacing = CDurablePoint::kFlushSpacing;
    EXPECT_FALSE(book.FlushDue(kStart + kIntervalSectors - 1, start));
    EXPECT_TRUE(book.FlushDue(kStart + kIntervalSectors, start)) << "the first one waits for no spacing";
    // Due again only a whole interval further on, and not before the spacing has passed.
    EXPECT_FALSE(book.FlushDue(kStart + 2 * kIntervalSectors - 1, start + 2 * spacing));
    EXPECT_FALSE(book.FlushDue(kStart + 5 * kIntervalSectors, start + spacing - std::chrono::nanoseconds(1)));
    EXPECT_TRUE(book.FlushDue(kStart + 5 * kIntervalSectors, start + spacing));
    EXPECT_FALSE(book.FlushDue(kStart + 6 * kIntervalSectors, start + spacing)) << "the spacing counts from the last";

    book.NoteWrite(kStart + 2 * kIntervalSectors);
    EXPECT_EQ(book.Durable().end, kStart) << "a write is not durable until a flush says so";
    book.Advance(kStart + kIntervalSectors);
    EXPECT_EQ(book.Durable().end, kStart + kIntervalSectors);
    book.Advance(kStart + 5);  // a late result of an earlier flush never moves it back
    EXPECT_EQ(book.Durable().end, kStart + kIntervalSectors);
}

TEST(DurablePoint, OnlyAReopenAfterAnUnflushedReplacementSendsTheCopyBack)
{
    struct Case {
        const char* name;
        bool replacedUnflushed;
        bool reopened;
        bool lost;
    };
    const Case cases[] = {
        {"reopened after a failed flush", true, true, true},
        {"reopened after a good flush", false, true, false},
        {"failed flush, not reopened yet", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDurablePoint book;
        book.NoteDestinationOpened();  // the open of the set-up is not a replacement
        book.Begin(kStart, kSectorSize);
        EXPECT_FALSE(book.LostWrites());
        if (c.replacedUnflushed)
            book.NoteReplacedUnflushed();
        if (c.reopened)
            book.NoteDestinationOpened();
        EXPECT_EQ(book.LostWrites(), c.lost);
        EXPECT_EQ(book.LostWrites(), c.lost) << "the answer stays until the copy has gone back";
    }
}

TEST(DurablePoint, GoingBackReturnsTheDurableEndAndWritesZeroBlocksUpToWhereTheCopyHadCome)
{
    CDurablePoint book;
    book.Begin(kStart, kSectorSize, std::chrono::nanoseconds(0));
    ASSERT_TRUE(book.FlushDue(kStart + kIntervalSectors, {}));
    book.Advance(kStart + kIntervalSectors);
    book.NoteWrite(kStart + kIntervalSectors + 300);
    EXPECT_TRUE(book.MaySkipZeroBlock(kStart + kIntervalSectors + 200));

    EXPECT_EQ(LoseWritesAndGoBack(book), kStart + kIntervalSectors);
    EXPECT_FALSE(book.LostWrites());

    EXPECT_FALSE(book.MaySkipZeroBlock(kStart + kIntervalSectors + 200));
    EXPECT_TRUE(book.MaySkipZeroBlock(kStart + kIntervalSectors + 300));
    // The interval counts again from the point the copy went back to.
    EXPECT_FALSE(book.FlushDue(kStart + 2 * kIntervalSectors - 1, {}));
    EXPECT_TRUE(book.FlushDue(kStart + 2 * kIntervalSectors, {}));
}

TEST(DurablePoint, AnErrorMetAgainAfterGoingBackIsNotToldTwiceButOnePastTheNewDurableEndIs)
{
    CDurablePoint book;
    book.Begin(kStart, kSectorSize);
    const uint64_t bad = kStart + 10;
    EXPECT_TRUE(book.ShouldReport(bad, WM_BAD_SECTOR));
    EXPECT_TRUE(book.ShouldReport(bad, WM_BAD_SECTOR)) << "within one walk every report goes out";
    EXPECT_TRUE(book.ShouldReport(bad, WM_WRITE_ERROR)) << "another message at the sector is its own";

    LoseWritesAndGoBack(book);
    EXPECT_FALSE(book.ShouldReport(bad, WM_BAD_SECTOR));
    EXPECT_TRUE(book.ShouldReport(bad + 1, WM_BAD_SECTOR));

    // What lies below the durable end is forgotten (the copy never goes back before it); what
    // lies at or past it is still remembered.
    book.Advance(bad + 1);
    LoseWritesAndGoBack(book);
    EXPECT_TRUE(book.ShouldReport(bad, WM_BAD_SECTOR));
    EXPECT_FALSE(book.ShouldReport(bad + 1, WM_BAD_SECTOR));
}

}  // namespace
