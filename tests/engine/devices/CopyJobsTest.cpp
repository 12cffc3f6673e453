// SPDX-License-Identifier: GPL-3.0-or-later
// Clone, image and restore jobs of the engine on loop devices, compared byte for byte, for
// drives with 512- and 4096-byte logical sectors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/CloneDiskCore.h"
#include "tests/engine/devices/EngineHarness.h"
#include "tests/support/devices/BlockDevices.h"

namespace {

using mwtest::Bytes;
using mwtest::DriveRecord;

// Each test builds loop devices with patterned content, runs a whole job through RunToCompletion
// and then compares the raw bytes of both sides. The clone goes from device to device; the image
// test chains two jobs, so the file written by the first is the source of the second. Differently
// seeded patterns, or a larger target, make it visible when a job writes too little or too far.
// Every test runs once for each sector size.
constexpr uint64_t kMiB = 1 << 20;

// The parameter is the logical sector size in bytes. It sets the device geometry and also the
// source's size, so both variants end in a partial block: 8197 sectors of 512 bytes leave 7 behind
// 130 blocks, and 1029 sectors of 4096 bytes leave 21 behind 16.
class CopyJobs : public ::testing::TestWithParam<uint32_t> {
protected:
    uint32_t SectorSize() const { return GetParam(); }
    // Not a whole number of 63-sector blocks: the tail is copied sector by sector.
    uint64_t SourceSize() const { return 4 * kMiB + 5 * SectorSize(); }

    // Runs the job to its end and checks that it finished cleanly.
    void RunToCompletion(CCloneDiskCore& engine, const mwtest::RecordingReceiver& receiver)
    {
        // A failed ASSERT leaves just this helper, not the calling test, which goes on to its own
        // checks.
        ASSERT_FALSE(engine.IsRefused()) << static_cast<int>(engine.Refusal());
        {
            // The inner scope joins the worker before the notifications are counted, so none can
            // still arrive.
            mwtest::JobRun run(engine);
            ASSERT_TRUE(run.WaitForEnd());
        }
        EXPECT_EQ(receiver.Count(WM_JOB_STARTED), 1u);
        EXPECT_EQ(receiver.Count(WM_JOB_FINISHED), 1u);
        EXPECT_EQ(receiver.Count(WM_BAD_SECTOR), 0u);
        EXPECT_EQ(receiver.Count(WM_WRITE_ERROR), 0u);
        EXPECT_EQ(receiver.Count(WM_SOURCE_LOST) + receiver.Count(WM_DESTINATION_LOST), 0u);
        EXPECT_EQ(m_boxes.Texts(), "");
    }

    mwtest::RecordingMessageBox m_boxes;
};

TEST_P(CopyJobs, CloneCopiesEverySectorToTheSamePlace)
{
    MW_REQUIRE_LOOP_DEVICES();
    const Bytes content = mwtest::Pattern(SourceSize(), 31);
    mwtest::LoopDevice source(content, {.sectorSize = SectorSize()});
    // The filler has another seed and is 1 MiB longer than the source, so both a sector that was
    // not copied and a write behind the source's end show up.
    const Bytes filler = mwtest::Pattern(SourceSize() + kMiB, 32);
    mwtest::LoopDevice destination(filler, {.sectorSize = SectorSize()});

    const PHYSIACALMEDIA sourceRecord = DriveRecord(source.DriveNumber(), source.Size(), SectorSize(), kJobClone);
    const PHYSIACALMEDIA destinationRecord =
        DriveRecord(destination.DriveNumber(), destination.Size(), SectorSize(), kJobClone);
    mwtest::RecordingReceiver receiver;
    CCloneDiskCore engine(sourceRecord, &destinationRecord, receiver, 2);
    RunToCompletion(engine, receiver);
    // The end is a sector count, not a byte count: 8197 for 512-byte sectors and 1029 for
    // 4096-byte ones.
    EXPECT_EQ(engine.EndSector, SourceSize() / SectorSize());

    const Bytes copied = destination.Content();
    EXPECT_EQ(mwtest::DescribeMismatch(content, Bytes(copied.begin(), copied.begin() + content.size()), SectorSize()), "");
    // Behind the source's end the destination keeps what it held.
    EXPECT_TRUE(std::equal(copied.begin() + content.size(), copied.end(), filler.begin() + content.size()));
}

TEST_P(CopyJobs, ImageOfADriveRestoresToAnIdenticalDrive)
{
    MW_REQUIRE_LOOP_DEVICES();
    const Bytes content = mwtest::Pattern(SourceSize(), 33);
    mwtest::LoopDevice source(content, {.sectorSize = SectorSize()});
    // The image lives on a file system of its own disk, as on a real machine.
    mwtest::LoopDevice imageDisk(16 * kMiB, {.sectorSize = SectorSize()});
    mwtest::MountedExt4 imageFs(imageDisk);
    const std::string imagePath = imageFs.Path() + "/drive.hvim";
    // An earlier, longer image under the same name is replaced, not overwritten in part.
    mwtest::WriteFile(imagePath, mwtest::Pattern(SourceSize() + kMiB, 34));

    {
        // For an image job the record describes the disk that holds the file, and ImagePath names
        // the file itself.
        PHYSIACALMEDIA imageRecord = DriveRecord(imageDisk.DriveNumber(), imageDisk.Size(), SectorSize(), kJobCreateImage);
        imageRecord.ImagePath = imagePath;
        // The stated free space of 8 MiB is more than the image of just over 4 MiB needs.
        imageRecord.FreeSpace = static_cast<int64_t>(8 * kMiB);
        const PHYSIACALMEDIA sourceRecord =
            DriveRecord(source.DriveNumber(), source.Size(), SectorSize(), kJobCreateImage);
        mwtest::RecordingReceiver receiver;
        CCloneDiskCore engine(sourceRecord, &imageRecord, receiver, 2);
        RunToCompletion(engine, receiver);
    }
    struct stat st {};
    ASSERT_EQ(stat(imagePath.c_str(), &st), 0);
    // The old file was 1 MiB longer, so an exact size proves that its tail is gone.
    ASSERT_EQ(static_cast<uint64_t>(st.st_size), SourceSize());
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(imagePath, SourceSize()), SectorSize()), "");

    mwtest::LoopDevice target(SourceSize() + kMiB, {.sectorSize = SectorSize()});
    {
        PHYSIACALMEDIA imageRecord = DriveRecord(imageDisk.DriveNumber(), imageDisk.Size(), SectorSize(), kJobRestoreImage);
        imageRecord.ImagePath = imagePath;
        // The restore gets its length from the file's size, as the record's Size is that of the
        // whole image disk.
        imageRecord.ImageSize = st.st_size;
        const PHYSIACALMEDIA targetRecord =
            DriveRecord(target.DriveNumber(), target.Size(), SectorSize(), kJobRestoreImage);
        mwtest::RecordingReceiver receiver;
        // The roles are swapped against the first job: the image record is now the source and the
        // drive the destination.
        CCloneDiskCore engine(imageRecord, &targetRecord, receiver, 2);
        RunToCompletion(engine, receiver);
    }
    const Bytes restored = target.Content();
    EXPECT_EQ(mwtest::DescribeMismatch(content, Bytes(restored.begin(), restored.begin() + content.size()), SectorSize()), "");
    // The target was created by size alone, without content, so its last 1 MiB must still read as
    // zeros after the restore.
    EXPECT_TRUE(std::all_of(restored.begin() + content.size(), restored.end(), [](unsigned char b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, CopyJobs, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return "Sector" + std::to_string(info.param); });

}  // namespace
