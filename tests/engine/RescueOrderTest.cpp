// SPDX-License-Identifier: GPL-3.0-or-later
// Good data first: the jump rule and the slow-read rule, and the passes of a job on the device
// double: which sectors are read when, what the destination and the page get, and in which
// order the unreadable sectors are given up.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/CloneDiskCore.h"
#include "engine/RescueOrder.h"
#include "tests/engine/EngineTestSupport.h"

using namespace enginetest;
using devicedouble::FakeDeviceIo;
using devicedouble::FakeDisk;
using devicedouble::IoCall;
using devicedouble::IoKind;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kSectors = 8192;  // 4 MiB
constexpr size_t kLongRequest = 64 * 63 * kSector;

TEST(RescueOrderRules, TheJumpGrowsWhileTroubleLastsAndShrinksBack)
{
    CSkipRule skip(128, 1024);
    const std::vector<uint64_t> rising = {skip.Trouble(), skip.Trouble(), skip.Trouble(), skip.Trouble(), skip.Trouble()};
    EXPECT_EQ(rising, (std::vector<uint64_t>{128, 256, 512, 1024, 1024}));
    skip.WentWell();  // 512
    skip.WentWell();  // 256
    EXPECT_EQ(skip.Trouble(), 512u);
    for (int i = 0; i < 4; ++i)
        skip.WentWell();
    EXPECT_EQ(skip.Trouble(), 128u) << "back to the smallest jump";
}

TEST(RescueOrderRules, AReadIsSlowOnlyAgainstTheUsualPaceAndAboveTheLeastTime)
{
    CReadPace pace;
    constexpr uint64_t kMiB = 1 << 20;
    for (int i = 0; i < CReadPace::kWarmUpReads; ++i)
        EXPECT_FALSE(pace.Slow(2 * kMiB, 2'000'000));  // 1 GB/s: the usual pace
    EXPECT_FALSE(pace.Slow(2 * kMiB, 10'000'000)) << "five times slower: not yet slow";
    EXPECT_FALSE(pace.Slow(32 * 1024, 5'000'000)) << "many times slower, but quick";
    EXPECT_TRUE(pace.Slow(32 * 1024, 40'000'000)) << "a short read that takes long";
    EXPECT_TRUE(pace.Slow(2 * kMiB, 40'000'000));
    EXPECT_TRUE(pace.Slow(2 * kMiB, 40'000'000)) << "a slow read does not become the usual pace";
    CReadPace fresh;
    EXPECT_FALSE(fresh.Slow(2 * kMiB, 400'000'000)) << "the first reads set the pace";
}

struct OrderedJob {
    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;
    FakeDisk* source = nullptr;
    FakeDisk* destination = nullptr;
    std::vector<uint8_t> content;

    explicit OrderedJob(const std::vector<uint64_t>& bad)
    {
        source = &io.AddDrive(1, kSectors * kSector);
        source->FillPattern(5);
        content = source->Contents();
        for (const uint64_t sector : bad)
            source->SetBadSector(sector);
        source->SetPreferredRequestBytes(kLongRequest);
        destination = &io.AddDrive(2, kSectors * kSector);
        destination->FillPattern(6);
    }

    void Run(int retries)
    {
        PHYSIACALMEDIA sourceRecord = devicedouble::DriveRecord(*source);
        PHYSIACALMEDIA destinationRecord = devicedouble::DriveRecord(*destination);
        sourceRecord.JobMode = destinationRecord.JobMode = kJobClone;
        RescueOptions rescue;
        rescue.rescueOrder = true;
        CCloneDiskCore engine(sourceRecord, &destinationRecord, receiver, retries, rescue, io);
        ASSERT_FALSE(engine.IsRefused());
        engine.SetCellCounts(100, 100);
        EXPECT_EQ(engine.Run(), 1);
        EXPECT_TRUE(boxes.Shown().empty()) << boxes.Texts();
    }

    std::vector<uint64_t> GivenUp() const
    {
        std::vector<uint64_t> sectors;
        for (const Message& m : receiver.Of(WM_BAD_SECTOR))
            sectors.push_back(m.Sector());
        return sectors;
    }

    // The destination holds the source's sectors, and a marker of that kind in the bad ones.
    void ExpectCopy(const std::vector<uint64_t>& bad, bool afterRetries) const
    {
        const std::vector<uint8_t> written = destination->Contents();
        for (uint64_t sector = 0; sector < kSectors; ++sector) {
            const auto at = written.begin() + static_cast<std::ptrdiff_t>(sector * kSector);
            if (std::count(bad.begin(), bad.end(), sector)) {
                const char* text = afterRetries ? "**HALVORSTRAND**" : "** HALVORSTRAND*";
                ASSERT_TRUE(std::equal(text, text + 16, at)) << "no marker in sector " << sector;
            } else {
                ASSERT_TRUE(std::equal(at, at + kSector, content.begin() + static_cast<std::ptrdiff_t>(sector * kSector)))
                    << "sector " << sector << " differs";
            }
        }
    }
};

// Whether every sector of the drive was tried before the first sector was read alone: the
// passes over the whole drive come before any work on single sectors.
bool GoodDataFirst(const std::vector<IoCall>& calls)
{
    std::vector<bool> tried(kSectors, false);
    for (const IoCall& call : calls) {
        if (call.kind != IoKind::Read)
            continue;
        if (call.length == kSector)
            break;
        for (uint64_t sector = call.offset / kSector; sector < (call.offset + call.length) / kSector; ++sector)
            tried[sector] = true;
    }
    return std::find(tried.begin(), tried.end(), false) == tried.end();
}

TEST(RescueOrder, GoodDataFirstThenTrimmingThenScrapingGivingUpInThatOrder)
{
    // A patch of five in the block of sectors 63-125, one sector far on, and the last sector.
    const std::vector<uint64_t> bad = {100, 101, 102, 103, 104, 5000, kSectors - 1};
    OrderedJob job(bad);
    job.Run(0);
    EXPECT_TRUE(GoodDataFirst(job.source->Calls()));
    // Trimming gives up each patch's edges (front, then back), scraping what is between.
    EXPECT_EQ(job.GivenUp(), (std::vector<uint64_t>{100, 104, 5000, kSectors - 1, 101, 102, 103}));
    for (const uint64_t sector : bad)
        EXPECT_EQ(job.source->SingleSectorReads(sector), 1) << sector;
    job.ExpectCopy(bad, false);
    EXPECT_EQ(job.receiver.Of(WM_JOB_FINISHED).size(), 1u);
    EXPECT_TRUE(job.receiver.Of(WM_WRITE_ERROR).empty());
}

TEST(RescueOrder, TheRereadPassesComeLastAndGiveUpInSectorOrder)
{
    const std::vector<uint64_t> bad = {100, 101, 102, 103, 104, 5000};
    OrderedJob job(bad);
    job.source->SetBadSector(3000, 2);  // reads again after two failures: in the first re-read pass
    job.Run(2);
    EXPECT_TRUE(GoodDataFirst(job.source->Calls()));
    EXPECT_EQ(job.GivenUp(), bad);
    for (const uint64_t sector : bad)
        EXPECT_EQ(job.source->SingleSectorReads(sector), 3) << "one read, then two re-reads: " << sector;
    job.ExpectCopy(bad, true);
}

TEST(RescueOrder, AWideBadRegionCostsFewReads)
{
    // 2,000 unreadable sectors: the first passes jump over most of them and sweep the rest
    // block by block; only the trimming and scraping read them one by one, each once.
    std::vector<uint64_t> bad;
    for (uint64_t sector = 2000; sector < 4000; ++sector)
        bad.push_back(sector);
    OrderedJob job(bad);
    job.Run(0);
    size_t failedLongReads = 0;
    size_t failedSingleReads = 0;
    for (const IoCall& call : job.source->Calls()) {
        const bool failed = call.kind == IoKind::Read && call.result != platform::IoError::None;
        (call.length > kSector ? failedLongReads : failedSingleReads) += failed;
    }
    EXPECT_LT(failedLongReads, bad.size() / 16) << "about one a block, and far fewer where the passes jump";
    EXPECT_EQ(failedSingleReads, bad.size());
    EXPECT_EQ(job.GivenUp().size(), bad.size());
    job.ExpectCopy(bad, false);
}

}  // namespace
