// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer on the fault disk: bad sectors fail alone and as Failed, an unplugged
// disk answers DeviceGone on every request and works again on the same handle when back.
#include "platform/DeviceIo.h"

#include <cerrno>
#include <gtest/gtest.h>

#include "tests/support/devices/BlockDevices.h"

namespace {

using platform::IoError;
using platform::SystemDeviceIo;

// Checks how the device layer reports failures, on a disk whose sectors can be made to fail and
// which can be unplugged and plugged in again. Each test opens the disk while it is healthy, then
// causes the fault and sends requests through the handle it already has. Two kinds of failure have
// to stay apart: a bad sector gives Failed with EIO, and a missing disk gives DeviceGone with
// ENODEV. The requests that follow a fault show that the handle stays usable.
constexpr uint64_t kMiB = 1 << 20;

TEST(FaultDiskIo, BadSectorInsideAPageCostsOnlyItself)
{
    MW_REQUIRE_FAULT_DISK();
    for (const uint32_t sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        const mwtest::Bytes content = mwtest::Pattern(kMiB, 21);
        mwtest::FaultDisk disk(content, {.sectorSize = sectorSize});
        platform::OpenResult opened = SystemDeviceIo().OpenForRead(disk.DrivePath());
        ASSERT_TRUE(opened.status) << opened.status.code;

        // Sector 9 lies in the middle of the second 4 KiB page of a 512-byte disk.
        disk.FailReads(9);
        // Sixteen sectors, 8 KiB or 64 KiB depending on the sector size, with the bad sector 9
        // among them. One bad sector makes the whole request fail.
        mwtest::AlignedBuffer block(16 * sectorSize);
        const platform::IoStatus whole = opened.device->ReadAt(0, block.Data(), block.Size());
        EXPECT_EQ(whole.error, IoError::Failed);
        EXPECT_EQ(whole.code, EIO);

        // The counters already include the block read above, so only the difference across the
        // loop is checked: 16 reads, one of them failed.
        const mwtest::FaultCounters before = disk.Counters();
        for (uint64_t sector = 0; sector < 16; ++sector) {
            // Each sector is read into its own place in the block, so the fifteen good ones are
            // recovered around the bad one.
            unsigned char* at = block.Data() + sector * sectorSize;
            const platform::IoStatus read = opened.device->ReadAt(sector * sectorSize, at, sectorSize);
            if (sector == 9) {
                EXPECT_EQ(read.error, IoError::Failed);
                EXPECT_EQ(read.code, EIO);
            } else {
                ASSERT_TRUE(read) << "sector " << sector << " code " << read.code;
                EXPECT_TRUE(std::equal(at, at + sectorSize, content.begin() + static_cast<ptrdiff_t>(sector * sectorSize)))
                    << "sector " << sector;
            }
        }
        const mwtest::FaultCounters after = disk.Counters();
        EXPECT_EQ(after.failedReads - before.failedReads, 1u);
        EXPECT_EQ(after.reads - before.reads, 16u);  // one request per sector reached the disk
    }
}

TEST(FaultDiskIo, BadWriteFailsThatWriteOnly)
{
    MW_REQUIRE_FAULT_DISK();
    // The disk starts out as zeros, which makes a sector that was never written easy to recognise.
    // The braces are needed: with parentheses this line would declare a function that has a
    // parameter named kMiB.
    mwtest::FaultDisk disk{mwtest::Bytes(kMiB)};
    platform::OpenResult opened = SystemDeviceIo().OpenDriveForWrite(disk.DrivePath());
    ASSERT_TRUE(opened.status) << opened.status.code;
    disk.FailWrites(20);
    // Two sectors of data: the first half is meant for the bad sector 20, the second half for
    // sector 21 after it.
    const mwtest::Bytes data = mwtest::Pattern(1024, 22);
    mwtest::AlignedBuffer buffer(1024);
    std::copy(data.begin(), data.end(), buffer.Data());

    const platform::IoStatus bad = opened.device->WriteAt(20 * 512, buffer.Data(), 512);
    EXPECT_EQ(bad.error, IoError::Failed);
    EXPECT_EQ(bad.code, EIO);
    ASSERT_TRUE(opened.device->WriteAt(21 * 512, buffer.Data() + 512, 512));
    ASSERT_TRUE(opened.device->Flush());

    const mwtest::Bytes stored = disk.BackingContent();
    // Sector 20, bytes 10240 to 10751, must still be zero, since a failed write may leave no part
    // of its data behind. Sector 21 must hold the second half of the pattern.
    EXPECT_TRUE(std::all_of(stored.begin() + 20 * 512, stored.begin() + 21 * 512, [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(std::equal(data.begin() + 512, data.end(), stored.begin() + 21 * 512));
}

TEST(FaultDiskIo, UnpluggedDiskIsGoneForEveryRequestAndBackOnReplug)
{
    MW_REQUIRE_FAULT_DISK();
    const mwtest::Bytes content = mwtest::Pattern(kMiB, 23);
    mwtest::FaultDisk disk(content);
    // Both handles are opened before the disk is unplugged, and they can exist side by side
    // because only write opens exclude each other.
    platform::OpenResult reader = SystemDeviceIo().OpenForRead(disk.DrivePath());
    platform::OpenResult writer = SystemDeviceIo().OpenDriveForWrite(disk.DrivePath());
    ASSERT_TRUE(reader.status);
    ASSERT_TRUE(writer.status);
    mwtest::AlignedBuffer buffer(4096);

    disk.Unplug();
    const platform::IoStatus read = reader.device->ReadAt(0, buffer.Data(), 4096);
    EXPECT_EQ(read.error, IoError::DeviceGone);
    EXPECT_EQ(read.code, ENODEV);
    const platform::IoStatus written = writer.device->WriteAt(0, buffer.Data(), 4096);
    EXPECT_EQ(written.error, IoError::DeviceGone);
    EXPECT_EQ(written.code, ENODEV);

    disk.Replug();
    // The handle from before the unplugging is used without opening the disk again. The read is at
    // 8192, not at 0 as before, and is compared with the original content, so a success without
    // real data would show.
    ASSERT_TRUE(reader.device->ReadAt(8192, buffer.Data(), 4096));
    EXPECT_TRUE(std::equal(buffer.Data(), buffer.Data() + 4096, content.begin() + 8192));
    // The write handle has to recover as well, and the flush makes sure that its data is accepted
    // by the disk and not just queued.
    EXPECT_TRUE(writer.device->WriteAt(0, buffer.Data(), 4096));
    EXPECT_TRUE(writer.device->Flush());
}

}  // namespace
