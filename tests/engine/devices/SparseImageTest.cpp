// SPDX-License-Identifier: GPL-3.0-or-later
// Image creation on a real file system: the zero blocks of the drive are not written, so the
// image takes less space, yet it has the drive's full length and reads back as the drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "engine/CloneDiskCore.h"
#include "tests/engine/devices/EngineHarness.h"
#include "tests/support/devices/BlockDevices.h"

namespace {

using mwtest::Bytes;
using mwtest::DriveRecord;

constexpr uint32_t kSector = 512;
constexpr uint64_t kBlockBytes = 63 * kSector;
constexpr uint64_t kMiB = 1 << 20;

TEST(SparseImage, ZeroBlocksAreLeftUnwrittenAndTheImageReadsBackAsTheDrive)
{
    MW_REQUIRE_LOOP_DEVICES();
    // 256 whole blocks, no tail: the last quarter is zeros, so the file's end is never written.
    const uint64_t size = 256 * kBlockBytes;
    Bytes content = mwtest::Pattern(size, 51);
    std::fill(content.begin() + 64 * kBlockBytes, content.begin() + 128 * kBlockBytes, 0);
    std::fill(content.begin() + 192 * kBlockBytes, content.end(), 0);
    mwtest::LoopDevice source(content, {.sectorSize = kSector});
    mwtest::LoopDevice imageDisk(32 * kMiB, {.sectorSize = kSector});
    mwtest::MountedExt4 imageFs(imageDisk);
    const std::string imagePath = imageFs.Path() + "/sparse.hvim";

    PHYSIACALMEDIA imageRecord = DriveRecord(imageDisk.DriveNumber(), imageDisk.Size(), kSector, kJobCreateImage);
    imageRecord.ImagePath = imagePath;
    imageRecord.FreeSpace = static_cast<int64_t>(16 * kMiB);
    const PHYSIACALMEDIA sourceRecord = DriveRecord(source.DriveNumber(), source.Size(), kSector, kJobCreateImage);
    mwtest::RecordingReceiver receiver;
    mwtest::RecordingMessageBox boxes;
    CCloneDiskCore engine(sourceRecord, &imageRecord, receiver, 1);
    ASSERT_FALSE(engine.IsRefused());
    {
        mwtest::JobRun run(engine);
        ASSERT_TRUE(run.WaitForEnd());
    }
    EXPECT_EQ(receiver.Count(WM_JOB_FINISHED), 1u);
    EXPECT_EQ(receiver.Count(WM_WRITE_ERROR), 0u);
    EXPECT_EQ(receiver.Count(WM_BAD_SECTOR), 0u);
    EXPECT_EQ(boxes.Texts(), "");

    struct stat st {};
    ASSERT_EQ(stat(imagePath.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(imagePath, size), kSector), "");
    // Half the drive holds data; the file system allocated about that much.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, size / 2 + 64 * 1024);
}

}  // namespace
