// SPDX-License-Identifier: GPL-3.0-or-later
// Copy jobs on the fault disk: a bad sector costs exactly that sector, and an unplugged drive
// makes the job wait until it is back (or the user gives up).
#include <gtest/gtest.h>
#include <thread>

#include "engine/CloneDiskCore.h"
#include "engine/SectorMarker.h"
#include "tests/engine/devices/EngineHarness.h"
#include "tests/support/devices/BlockDevices.h"

namespace {

using mwtest::Bytes;
using mwtest::DriveRecord;
using namespace std::chrono_literals;

// Each test runs a 1 MiB job against a disk that can fail chosen sectors or vanish, and checks
// both the notifications and the bytes left behind. In the unplug tests a hook on the worker pulls
// the drive at a given progress cell, and the test thread waits for the lost message. It then
// either reopens the drive and releases the worker, or asks for an abort. A lost drive must never
// be reported as bad sectors or write errors.
constexpr uint64_t kMiB = 1 << 20;
constexpr uint32_t kSector = 512;
constexpr uint64_t kDiskSectors = kMiB / kSector;
constexpr uint64_t kBadSector = 9;  // inside the second 4 KiB page
constexpr uint32_t kCells = 32;     // 64 sectors per progress cell

// Whether the sector holds the marker (its 8 closing bytes of every 512 keep older data).
bool HoldsMarker(const Bytes& disk, uint64_t sector, SectorMarker marker)
{
    // The expected marker is built with the engine's own function, so the test follows its text;
    // the comparison stops at byte 504 of the 512.
    uint8_t expected[kSector] = {};
    FillSectorMarker(expected, kSector, marker);
    return std::equal(expected, expected + 504, disk.begin() + static_cast<ptrdiff_t>(sector * kSector));
}

// The receiver is a member, so it outlives the engine and the JobRun that each test keeps as
// locals.
class FaultJobs : public ::testing::Test {
protected:
    mwtest::RecordingReceiver m_receiver;
    mwtest::RecordingMessageBox m_boxes;
};

// Sector 9 starts at byte 4608, between 4096 and 8191, so its neighbours in the same page can be
// read and must arrive unharmed.
TEST_F(FaultJobs, BadSectorInsideAPageCostsOneMarkerAndOneReport)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kMiB, 41);
    mwtest::FaultDisk source(content);
    mwtest::LoopDevice destination(kMiB);
    source.FailReads(kBadSector);
    const int retries = 2;

    const PHYSIACALMEDIA sourceRecord = DriveRecord(source.DriveNumber(), kMiB, kSector, kJobClone);
    const PHYSIACALMEDIA destinationRecord = DriveRecord(destination.DriveNumber(), kMiB, kSector, kJobClone);
    CCloneDiskCore engine(sourceRecord, &destinationRecord, m_receiver, retries);
    ASSERT_FALSE(engine.IsRefused());
    // The counters are taken after the engine is built, so reads made while it was set up do not
    // enter the difference.
    const mwtest::FaultCounters before = source.Counters();
    {
        mwtest::JobRun run(engine);
        ASSERT_TRUE(run.WaitForEnd());
    }
    EXPECT_EQ(m_receiver.Sectors(WM_BAD_SECTOR), std::vector<uint64_t>{kBadSector});
    EXPECT_EQ(m_receiver.Count(WM_WRITE_ERROR), 0u);
    EXPECT_EQ(m_receiver.Count(WM_JOB_FINISHED), 1u);
    // The failing batch of blocks, the failing block, the sector on its own, then each
    // re-read: nothing else failed.
    EXPECT_EQ(source.Counters().failedReads - before.failedReads, 1u + 1u + 1u + retries);

    const Bytes copied = destination.Content();
    EXPECT_TRUE(HoldsMarker(copied, kBadSector, SectorMarker::AfterRetries));
    Bytes expected = content;
    // The marker sector is taken over from the copy, so the comparison with the source covers
    // every other sector and tolerates no second difference.
    std::copy(copied.begin() + kBadSector * kSector, copied.begin() + (kBadSector + 1) * kSector,
              expected.begin() + kBadSector * kSector);
    EXPECT_EQ(mwtest::DescribeMismatch(expected, copied, kSector), "");
}

TEST_F(FaultJobs, SurfaceScanReportsTheBadSectorsAndWritesNothing)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kMiB, 42);
    mwtest::FaultDisk disk(content);
    disk.FailReads(kBadSector);
    // The disk has 2048 sectors: 32 blocks of 63 end at sector 2016, so sector 2047 is the last of
    // a tail of 32.
    disk.FailReads(kDiskSectors - 1);  // the last sector, in the tail behind the last block

    PHYSIACALMEDIA record = DriveRecord(disk.DriveNumber(), kMiB, kSector, kJobSurfaceScan);
    // A scan has no destination, so the record pointer is null, and with no retries each bad
    // sector is given up without re-reads.
    CCloneDiskCore engine(record, nullptr, m_receiver, 0);
    ASSERT_FALSE(engine.IsRefused());
    const mwtest::FaultCounters before = disk.Counters();
    {
        mwtest::JobRun run(engine);
        ASSERT_TRUE(run.WaitForEnd());
    }
    EXPECT_EQ(m_receiver.Sectors(WM_BAD_SECTOR), (std::vector<uint64_t>{kBadSector, kDiskSectors - 1}));
    EXPECT_EQ(m_receiver.Count(WM_JOB_FINISHED), 1u);
    // Unchanged content alone would miss a write of identical bytes, so the write counter is
    // compared as well.
    EXPECT_EQ(disk.Counters().writes, before.writes);
    EXPECT_EQ(disk.BackingContent(), content);
}

// Unplugs the fault disk from inside the job, when the progress reaches `cell`.
void UnplugAtCell(mwtest::RecordingReceiver& receiver, mwtest::FaultDisk& disk, uint32_t progressMessage,
                  uint32_t cell)
{
    // The flag lives in the mutable lambda and makes the unplug happen once. Without it the next
    // progress message after a replug would pull the drive again. The test is "at least" the cell,
    // so progress that jumps over the exact number still triggers it.
    receiver.SetHook([&disk, progressMessage, cell, done = false](const mwtest::Notification& n) mutable {
        if (!done && n.message == progressMessage && n.wParam >= cell) {
            done = true;
            disk.Unplug();
        }
    });
}

TEST_F(FaultJobs, UnpluggedSourceWaitsAndContinuesWhenBack)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kMiB, 43);
    mwtest::FaultDisk source(content);
    mwtest::LoopDevice destination(kMiB);
    const PHYSIACALMEDIA sourceRecord = DriveRecord(source.DriveNumber(), kMiB, kSector, kJobClone);
    const PHYSIACALMEDIA destinationRecord = DriveRecord(destination.DriveNumber(), kMiB, kSector, kJobClone);
    CCloneDiskCore engine(sourceRecord, &destinationRecord, m_receiver, 2);
    ASSERT_FALSE(engine.IsRefused());
    engine.SetCellCounts(kCells, kCells);
    // Cell 8 of 32 is sector 512, a quarter of the disk, so the drive goes while most of the job
    // is still ahead. The hook is set before the worker starts because the receiver reads it
    // without a lock.
    UnplugAtCell(m_receiver, source, WM_SOURCE_PROGRESS, 8);

    mwtest::JobRun run(engine);
    ASSERT_TRUE(m_receiver.WaitFor(WM_SOURCE_LOST, 30s));
    std::this_thread::sleep_for(100ms);  // the worker keeps waiting meanwhile
    EXPECT_EQ(engine.SourceWaiting.load(), 1);
    // The count is taken after the pause, so a worker that repeated its report while waiting would
    // fail here.
    EXPECT_EQ(m_receiver.Count(WM_SOURCE_LOST), 1u);
    EXPECT_EQ(m_receiver.Count(WM_BAD_SECTOR), 0u);

    // The drive is back: reopen it and release the worker, as the progress page does.
    source.Replug();
    // The order matters: the flag selects the source for ReopenHandles, and the waiting flag is
    // cleared only after that succeeded. Clearing it first would let the worker read before the
    // drive has been reopened.
    engine.ReopenSource = 1;
    ASSERT_EQ(engine.ReopenHandles(), 1);
    engine.SourceWaiting = 0;
    ASSERT_TRUE(run.WaitForEnd());

    EXPECT_EQ(m_receiver.Count(WM_SOURCE_LOST), 1u);
    EXPECT_EQ(m_receiver.Count(WM_BAD_SECTOR), 0u);
    EXPECT_EQ(m_receiver.Count(WM_WRITE_ERROR), 0u);
    EXPECT_EQ(m_receiver.Count(WM_JOB_FINISHED), 1u);
    // Equal content shows that the sectors around the interruption were neither skipped nor
    // replaced by markers.
    EXPECT_EQ(mwtest::DescribeMismatch(content, destination.Content(), kSector), "");
}

TEST_F(FaultJobs, GivingUpOnAnUnpluggedSourceEndsTheJobWithoutBadSectors)
{
    MW_REQUIRE_FAULT_DISK();
    mwtest::FaultDisk source(mwtest::Pattern(kMiB, 44));
    mwtest::LoopDevice destination(kMiB);
    const PHYSIACALMEDIA sourceRecord = DriveRecord(source.DriveNumber(), kMiB, kSector, kJobClone);
    const PHYSIACALMEDIA destinationRecord = DriveRecord(destination.DriveNumber(), kMiB, kSector, kJobClone);
    CCloneDiskCore engine(sourceRecord, &destinationRecord, m_receiver, 2);
    ASSERT_FALSE(engine.IsRefused());
    engine.SetCellCounts(kCells, kCells);
    UnplugAtCell(m_receiver, source, WM_SOURCE_PROGRESS, 8);

    mwtest::JobRun run(engine);
    ASSERT_TRUE(m_receiver.WaitFor(WM_SOURCE_LOST, 30s));
    // The drive stays unplugged and SourceWaiting is left alone, so the abort request by itself
    // has to end the wait.
    engine.AbortRequested = 1;
    // The 5 s limit is well below the default of 60 s: giving up has to take effect promptly.
    ASSERT_TRUE(run.WaitForEnd(5s));
    EXPECT_EQ(m_receiver.Count(WM_SOURCE_LOST), 1u);
    EXPECT_EQ(m_receiver.Count(WM_BAD_SECTOR), 0u);
    // An aborted job ends its worker without the finished message, which is how a receiver can
    // tell it from a complete copy.
    EXPECT_EQ(m_receiver.Count(WM_JOB_FINISHED), 0u);
}

TEST_F(FaultJobs, UnpluggedDestinationWaitsAndContinuesWhenBack)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kMiB, 45);
    mwtest::LoopDevice source(content);
    // The braces are needed: with round brackets this line would declare a function taking a
    // parameter named kMiB.
    mwtest::FaultDisk destination{Bytes(kMiB)};
    const PHYSIACALMEDIA sourceRecord = DriveRecord(source.DriveNumber(), kMiB, kSector, kJobClone);
    const PHYSIACALMEDIA destinationRecord = DriveRecord(destination.DriveNumber(), kMiB, kSector, kJobClone);
    CCloneDiskCore engine(sourceRecord, &destinationRecord, m_receiver, 2);
    ASSERT_FALSE(engine.IsRefused());
    engine.SetCellCounts(kCells, kCells);
    // The hook watches the destination's own progress, so some writes have already been reported
    // when the drive disappears.
    UnplugAtCell(m_receiver, destination, WM_DESTINATION_PROGRESS, 8);

    mwtest::JobRun run(engine);
    ASSERT_TRUE(m_receiver.WaitFor(WM_DESTINATION_LOST, 30s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_receiver.Count(WM_DESTINATION_LOST), 1u);

    destination.Replug();
    // The same sequence as for a source, with the destination's flags: reopen first, then release
    // the worker.
    engine.ReopenDestination = 1;
    ASSERT_EQ(engine.ReopenHandles(), 1) << m_boxes.Texts();
    engine.DestinationWaiting = 0;
    ASSERT_TRUE(run.WaitForEnd());

    EXPECT_EQ(m_receiver.Count(WM_DESTINATION_LOST), 1u);
    EXPECT_EQ(m_receiver.Count(WM_WRITE_ERROR), 0u);
    EXPECT_EQ(m_receiver.Count(WM_JOB_FINISHED), 1u);
    // The whole disk is compared, so a write that was cut off by the unplugging must have been
    // made good after the reopening.
    EXPECT_EQ(mwtest::DescribeMismatch(content, destination.BackingContent(), kSector), "");
}

}  // namespace
