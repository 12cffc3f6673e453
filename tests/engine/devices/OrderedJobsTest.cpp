// SPDX-License-Identifier: GPL-3.0-or-later
// Copy jobs with several requests in flight on real devices: a source on the fault disk with
// unreadable sectors in several batches, copied onto a loop device and into an image file on
// ext4. Whatever order the requests end in, the job reports in block order: each bad sector
// after the progress of its own block and before that of any later one, and the destination
// holds the marker at exactly the unreadable sectors.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/CloneDiskCore.h"
#include "engine/SectorMarker.h"
#include "tests/engine/devices/EngineHarness.h"
#include "tests/support/devices/BlockDevices.h"

namespace {

using mwtest::Bytes;
using mwtest::DriveRecord;
using mwtest::Notification;

constexpr uint64_t kMiB = 1 << 20;
constexpr uint32_t kSector = 512;
constexpr uint64_t kBlockSectors = 63;
constexpr uint64_t kSize = 24 * kMiB;  // six batches of 4 MiB requests and a short one
constexpr uint32_t kCells = 512;       // 96 sectors a cell
constexpr uint64_t kSectorsPerCell = kSize / kSector / kCells;
// In the second, third and fifth batch; the last two in one block.
const std::vector<uint64_t> kBadSectors = {9001, 17005, 33000, 33001};

bool HoldsMarker(const Bytes& disk, uint64_t sector)
{
    uint8_t expected[kSector] = {};
    FillSectorMarker(expected, kSector, SectorMarker::AfterRetries);
    return std::equal(expected, expected + 504, disk.begin() + static_cast<ptrdiff_t>(sector * kSector));
}

// Checks the notifications' order and the copy; `copy` is the destination's bytes.
void ExpectInBlockOrder(const std::vector<Notification>& sent, const Bytes& source, const Bytes& copy)
{
    std::vector<uint64_t> bad;
    uint32_t lastCell = 0;
    for (const Notification& n : sent) {
        if (n.message == WM_SOURCE_PROGRESS) {
            EXPECT_GT(n.wParam, lastCell) << "progress went back";
            lastCell = n.wParam;
        } else if (n.message == WM_BAD_SECTOR) {
            const uint64_t sector = n.Sector();
            const uint64_t blockStart = sector / kBlockSectors * kBlockSectors;
            EXPECT_EQ(lastCell, blockStart / kSectorsPerCell) << "bad sector " << sector << " out of block order";
            bad.push_back(sector);
        }
        EXPECT_NE(n.message, static_cast<uint32_t>(WM_WRITE_ERROR));
    }
    EXPECT_EQ(bad, kBadSectors);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().message, static_cast<uint32_t>(WM_JOB_FINISHED));
    ASSERT_GE(copy.size(), source.size());
    uint64_t differing = 0;
    for (uint64_t sector = 0; sector < kSize / kSector; ++sector) {
        const auto at = static_cast<ptrdiff_t>(sector * kSector);
        if (!std::equal(source.begin() + at, source.begin() + at + kSector, copy.begin() + at)) {
            ++differing;
            EXPECT_TRUE(HoldsMarker(copy, sector)) << "sector " << sector << " neither copied nor marked";
        }
    }
    EXPECT_EQ(differing, kBadSectors.size());
}

class OrderedJobs : public ::testing::Test {
protected:
    // Runs the job and returns what was sent, in order.
    std::vector<Notification> Run(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA& destination)
    {
        std::vector<Notification> sent;
        std::mutex mutex;
        m_receiver.SetHook([&](const Notification& n) {
            std::lock_guard lock(mutex);
            sent.push_back(n);
        });
        CCloneDiskCore engine(source, &destination, m_receiver, 1);
        EXPECT_FALSE(engine.IsRefused());
        engine.SetCellCounts(kCells, kCells);
        {
            mwtest::JobRun run(engine);
            EXPECT_TRUE(run.WaitForEnd());
        }
        EXPECT_EQ(m_boxes.Texts(), "");
        std::lock_guard lock(mutex);
        return sent;
    }

    mwtest::RecordingReceiver m_receiver;
    mwtest::RecordingMessageBox m_boxes;
};

TEST_F(OrderedJobs, ACloneFromTheFaultDiskReportsInBlockOrder)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kSize, 61);
    mwtest::FaultDisk source(content);
    mwtest::LoopDevice destination(kSize, {.sectorSize = kSector, .directIo = true});
    for (uint64_t sector : kBadSectors)
        source.FailReads(sector);

    const auto sent = Run(DriveRecord(source.DriveNumber(), kSize, kSector, kJobClone),
                          DriveRecord(destination.DriveNumber(), kSize, kSector, kJobClone));
    ExpectInBlockOrder(sent, content, destination.Content());
}

TEST_F(OrderedJobs, AnImageFromTheFaultDiskOnExt4ReportsInBlockOrder)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kSize, 62);
    mwtest::FaultDisk source(content);
    mwtest::LoopDevice imageDisk(64 * kMiB, {.sectorSize = kSector});
    mwtest::MountedExt4 imageFs(imageDisk);
    for (uint64_t sector : kBadSectors)
        source.FailReads(sector);
    const std::string imagePath = imageFs.Path() + "/ordered.hvim";

    PHYSIACALMEDIA imageRecord = DriveRecord(imageDisk.DriveNumber(), imageDisk.Size(), kSector, kJobCreateImage);
    imageRecord.ImagePath = imagePath;
    imageRecord.FreeSpace = static_cast<int64_t>(48 * kMiB);
    const auto sent = Run(DriveRecord(source.DriveNumber(), kSize, kSector, kJobCreateImage), imageRecord);
    ExpectInBlockOrder(sent, content, mwtest::ReadAll(imagePath, kSize));
}

}  // namespace
