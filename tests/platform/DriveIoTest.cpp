// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer on loop devices: drives named by number, direct and aligned requests,
// geometry, and the exclusive write open that keeps mounted disks safe.
#include "platform/DeviceIo.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

#include "platform/DrivePaths.h"
#include "tests/support/devices/BlockDevices.h"

namespace {

using platform::ImageOpen;
using platform::IoError;
using platform::SystemDeviceIo;

// Checks the system device layer against real kernel block devices. Each test first makes sure
// that loop devices can be used, attaches one, and opens it by its drive number or tries names
// that must be refused. Results are compared with the same bytes read another way, through the
// device node or the backing file, so an error in the layer cannot hide itself. Requests go
// through aligned buffers, because the layer refuses unaligned ones. An exclusive write open lasts
// as long as its device object, so the order in which handles are released matters.
constexpr uint64_t kMiB = 1 << 20;

// Copies the bytes from offset up to, but not including, offset + length. The range is not
// checked, so the caller has to keep it inside the buffer.
mwtest::Bytes Slice(const mwtest::Bytes& bytes, uint64_t offset, uint64_t length)
{
    return mwtest::Bytes(bytes.begin() + static_cast<ptrdiff_t>(offset),
                         bytes.begin() + static_cast<ptrdiff_t>(offset + length));
}

TEST(DriveIo, DriveOpensByNumberReadOnlyAndReadsWholeRequests)
{
    MW_REQUIRE_LOOP_DEVICES();
    const mwtest::Bytes content = mwtest::Pattern(kMiB, 11);
    mwtest::LoopDevice loop(content);
    platform::OpenResult opened = SystemDeviceIo().OpenForRead(loop.DrivePath());
    ASSERT_TRUE(opened.status) << opened.status.code;

    // A block read, then single sectors into the middle of the block buffer, as the copy
    // loop re-reads a failed block.
    mwtest::AlignedBuffer block(63 * 512);
    // The request starts at byte 32256 and is as long, 63 sectors of 512 bytes. That is no
    // multiple of 4096, so it also shows that alignment to the sector is enough and alignment to a
    // page is not needed.
    ASSERT_TRUE(opened.device->ReadAt(63 * 512, block.Data(), block.Size()));
    EXPECT_EQ(mwtest::DescribeMismatch(Slice(content, 63 * 512, block.Size()), block.ToBytes(), 512), "");
    mwtest::AlignedBuffer sectors(63 * 512);
    // Sector 63 + i lands at i * 512 in the buffer, so from i = 1 on most target addresses are
    // aligned to 512 bytes only. The pieces together must equal the block read above.
    for (uint64_t i = 0; i < 63; ++i)
        ASSERT_TRUE(opened.device->ReadAt((63 + i) * 512, sectors.Data() + i * 512, 512)) << i;
    EXPECT_EQ(sectors.ToBytes(), block.ToBytes());

    // The handle was opened for reading, so a write fails with EBADF, and the comparison after it
    // shows that the disk kept its content.
    EXPECT_EQ(opened.device->WriteAt(0, block.Data(), 512).code, EBADF);
    EXPECT_EQ(mwtest::ReadAll(loop.Node(), kMiB), content);

    // Past the end: a failure, never a short success.
    EXPECT_EQ(opened.device->ReadAt(kMiB - 512, block.Data(), 1024).error, IoError::Failed);
    EXPECT_EQ(opened.device->ReadAt(kMiB, block.Data(), 512).error, IoError::Failed);
}

TEST(DriveIo, RequestsNotAlignedForDirectIoAreRefusedUntouched)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice loop(mwtest::Pattern(kMiB, 12));
    platform::OpenResult reader = SystemDeviceIo().OpenForRead(loop.DrivePath());
    platform::OpenResult writer = SystemDeviceIo().OpenDriveForWrite(loop.DrivePath());
    ASSERT_TRUE(reader.status);
    ASSERT_TRUE(writer.status);
    mwtest::AlignedBuffer buffer(8192);
    struct Case {
        uint64_t offset;
        size_t bufferOffset;
        size_t length;
    };
    // The first three cases each break one rule: the offset, the buffer address, the length. The
    // last has a good offset and a length above one sector, 700 = 512 + 188, so a check for a
    // minimum length alone would not catch it.
    for (const Case c : {Case{100, 0, 512}, Case{0, 1, 512}, Case{0, 0, 100}, Case{512, 0, 700}}) {
        const platform::IoStatus read = reader.device->ReadAt(c.offset, buffer.Data() + c.bufferOffset, c.length);
        EXPECT_EQ(read.error, IoError::Failed);
        EXPECT_EQ(read.code, EINVAL);
        const platform::IoStatus written = writer.device->WriteAt(c.offset, buffer.Data() + c.bufferOffset, c.length);
        EXPECT_EQ(written.error, IoError::Failed);
        EXPECT_EQ(written.code, EINVAL);
    }
    // The write handle is released before the disk is compared, so the comparison covers
    // everything that went through it.
    writer.device.reset();
    EXPECT_EQ(mwtest::ReadAll(loop.Node(), kMiB), mwtest::Pattern(kMiB, 12));
}

TEST(DriveIo, GeometryAndSizeFollowTheLogicalSectorSize)
{
    MW_REQUIRE_LOOP_DEVICES();
    const uint64_t size = 70 * kMiB;  // sparse: costs no disk space
    for (const uint32_t sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        mwtest::LoopDevice loop(size, {.sectorSize = sectorSize});
        platform::OpenResult opened = SystemDeviceIo().OpenForRead(loop.DrivePath());
        ASSERT_TRUE(opened.status);
        int64_t bytes = 0;
        ASSERT_TRUE(opened.device->GetSize(bytes));
        EXPECT_EQ(bytes, static_cast<int64_t>(size));
        platform::DiskGeometry geometry;
        ASSERT_TRUE(opened.device->GetGeometry(geometry));
        EXPECT_EQ(geometry.bytesPerSector, sectorSize);
        EXPECT_EQ(geometry.tracksPerCylinder, 255u);
        EXPECT_EQ(geometry.sectorsPerTrack, 63u);
        // Whole cylinders only, rounded down. A cylinder of 512-byte sectors has 255 * 63 * 512 =
        // 8225280 bytes, so 70 MiB give 8. With 4096-byte sectors it has 65802240 bytes, which
        // gives 1; a much smaller disk would give 0 there.
        EXPECT_EQ(geometry.cylinders, static_cast<int64_t>(size / (255 * 63 * sectorSize)));
        EXPECT_EQ(geometry.mediaType, 12u);  // fixed

        // Direct requests follow the device's sector, not 512 bytes.
        mwtest::AlignedBuffer buffer(4096);
        EXPECT_TRUE(opened.device->ReadAt(4096, buffer.Data(), 4096));
        // The same 512-byte request at offset 512 has to succeed on the first disk and fail on the
        // second, where it is only part of a sector.
        EXPECT_EQ(opened.device->ReadAt(512, buffer.Data(), 512).ok(), sectorSize == 512);
    }
}

TEST(DriveIo, WriteOpenIsExclusiveAndWritesReachTheDisk)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice loop(kMiB);
    platform::OpenResult writer = SystemDeviceIo().OpenDriveForWrite(loop.DrivePath());
    ASSERT_TRUE(writer.status) << writer.status.code;

    // The first writer is still alive here, and that is what makes the second open fail with EBUSY
    // and return no device.
    const platform::OpenResult second = SystemDeviceIo().OpenDriveForWrite(loop.DrivePath());
    EXPECT_EQ(second.device, nullptr);
    EXPECT_EQ(second.status.code, EBUSY);
    EXPECT_TRUE(SystemDeviceIo().OpenForRead(loop.DrivePath()).status);  // reading stays shared

    const mwtest::Bytes content = mwtest::Pattern(kMiB, 13);
    mwtest::AlignedBuffer buffer(kMiB);
    // A plain byte vector does not promise the alignment that direct requests need, so the pattern
    // is copied into an aligned buffer first.
    std::copy(content.begin(), content.end(), buffer.Data());
    ASSERT_TRUE(writer.device->WriteAt(0, buffer.Data(), kMiB));
    ASSERT_TRUE(writer.device->Flush());
    writer.device.reset();
    // This reads the backing file and not the device node, so it shows that the data went through
    // the loop device to the storage below.
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(loop.BackingFile(), kMiB), 512), "");
}

TEST(DriveIo, DiskWithAMountedFileSystemIsNeverOpenedForWriting)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice loop(8 * kMiB);
    // The kernel holds the disk exclusively for as long as the file system is mounted, which is
    // why the write open below gets EBUSY while reading still works.
    mwtest::MountedExt4 fs(loop);
    const platform::OpenResult refused = SystemDeviceIo().OpenDriveForWrite(loop.DrivePath());
    EXPECT_EQ(refused.device, nullptr);
    EXPECT_EQ(refused.status.error, IoError::Failed);
    EXPECT_EQ(refused.status.code, EBUSY);
    EXPECT_TRUE(SystemDeviceIo().OpenForRead(loop.DrivePath()).status);

    fs.Unmount();
    // The loop device stayed attached through the unmount, so the same drive path is valid and
    // only the mount had stood in the way.
    EXPECT_TRUE(SystemDeviceIo().OpenDriveForWrite(loop.DrivePath()).status);
}

TEST(DriveIo, OnlyWholeDrivesByNumberAreOpenedForWriting)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice loop(mwtest::Pattern(kMiB, 14));
    const std::string number = std::to_string(loop.DriveNumber());
    // Each name fails one demand: a device node instead of a drive, no prefix, the wrong prefix,
    // no number. EINVAL shows that the name itself was refused. The name without prefix is
    // stricter than ParseDrivePath, which accepts "PHYSICALDRIVE3".
    for (const std::string& name : {"\\\\.\\" + loop.Node(), "PHYSICALDRIVE" + number,
                                    "\\\\?\\PHYSICALDRIVE" + number, std::string("\\\\.\\PHYSICALDRIVE")}) {
        const platform::OpenResult opened = SystemDeviceIo().OpenDriveForWrite(name);
        EXPECT_EQ(opened.device, nullptr) << name;
        EXPECT_EQ(opened.status.code, EINVAL) << name;
    }
    // A device node given as an image path is not written either.
    for (const ImageOpen mode : {ImageOpen::CreateAlways, ImageOpen::OpenExisting}) {
        // Both modes are tried, since creating an image and opening an existing one could each end
        // up writing to the disk behind the node.
        const platform::OpenResult image = SystemDeviceIo().OpenImageForWrite("\\\\?\\" + loop.Node(), mode);
        EXPECT_EQ(image.device, nullptr);
        EXPECT_EQ(image.status.code, EINVAL);
    }
    EXPECT_EQ(mwtest::ReadAll(loop.Node(), kMiB), mwtest::Pattern(kMiB, 14));
}

TEST(DriveIo, DriveNumberOfADetachedDiskOpensNothing)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice loop(kMiB);
    // The path has to be saved before Reattach, because DrivePath() gives the path with the new
    // number afterwards. The old path must not lead to whatever disk is attached now.
    const std::string before = loop.DrivePath();
    loop.Reattach();
    for (const platform::OpenResult& opened :
         {SystemDeviceIo().OpenForRead(before), SystemDeviceIo().OpenDriveForWrite(before)}) {
        EXPECT_EQ(opened.device, nullptr);
        EXPECT_EQ(opened.status.error, IoError::NotFound);
        EXPECT_EQ(opened.status.code, ENOENT);
    }
    EXPECT_TRUE(SystemDeviceIo().OpenForRead(loop.DrivePath()).status);
}

}  // namespace
