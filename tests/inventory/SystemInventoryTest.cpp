// SPDX-License-Identifier: GPL-3.0-or-later
// The drive inventory and the volume services on the running system, with loop devices,
// file systems and mounts that the tests make themselves (root only).
#include "inventory/DriveEnumeration.h"
#include "platform/DrivePaths.h"
#include "platform/Volumes.h"

#include "tests/support/devices/FileSystems.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using mwtest::MountedFileSystem;
using mwtest::MountedTmpfs;
using mwtest::LoopDevice;

// Checks the drive list and the volume lookups against the running kernel, using loop devices,
// mounts and link loops made for each test. The inventory tests attach a device, load the list and
// look the drive up by number or device id, then detach or reattach and load again. The volume
// tests go from a path to its disk, volume id and free space, and compare the answers with the
// loop device or with what the system reports. Tests that attach or mount begin with
// MW_REQUIRE_LOOP_DEVICES, which must stay ahead of the first device.
constexpr uint64_t kDiskBytes = 32ull << 20;

// The pointer refers to an entry of the list, so it may not outlive the next LoadDrives into that
// list. Null means not listed.
const PHYSIACALMEDIA* FindByNumber(const DriveList& drives, int driveNumber)
{
    for (const auto& drive : drives) {
        if (drive->DriveNumber == driveNumber)
            return drive.get();
    }
    return nullptr;
}

// Finds a drive again after reattaching, when its number has changed but its device id has not.
const PHYSIACALMEDIA* FindByDeviceId(const DriveList& drives, const std::string& id)
{
    for (const auto& drive : drives) {
        if (drive->PnpDeviceId == id)
            return drive.get();
    }
    return nullptr;
}

// Writes whole blocks of 65,536 bytes, so another size is rounded up to the next block. A failed
// assertion leaves only this helper, and the calling test runs on.
void WriteFileOf(const std::string& path, size_t bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    const std::string block(1 << 16, 'x');
    for (size_t written = 0; written < bytes; written += block.size())
        ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    // ext4 may delay giving blocks to written data; the sync forces that, so that free space read
    // afterwards includes the file.
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(close(fd), 0);
}

TEST(SystemInventory, AnAttachedLoopDeviceIsListedWithItsSizeAndSectorSize)
{
    MW_REQUIRE_LOOP_DEVICES();
    for (const uint32_t sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        LoopDevice loop(kDiskBytes, {.sectorSize = sectorSize});
        DriveList drives;

        ASSERT_EQ(LoadDrives(drives), 1);

        const PHYSIACALMEDIA* drive = FindByNumber(drives, loop.DriveNumber());
        ASSERT_NE(drive, nullptr) << loop.Node() << " is not listed";
        EXPECT_EQ(drive->DriveName, "Drive #  " + std::to_string(loop.DriveNumber()));
        EXPECT_EQ(drive->Size, std::to_string(kDiskBytes));
        EXPECT_EQ(drive->BytesPerSector, std::to_string(sectorSize));
        EXPECT_EQ(drive->TotalSectors, std::to_string(kDiskBytes / sectorSize));
        // The count is cut down to whole cylinders of 255 * 63 sectors: 33,554,432 / 8,225,280
        // gives 4 with 512-byte sectors, and with 4096-byte sectors the disk is smaller than one
        // cylinder and gives 0.
        EXPECT_EQ(drive->TotalCylinders, std::to_string(kDiskBytes / (255 * 63 * sectorSize)));
        EXPECT_EQ(drive->MediaType, "Fixed hard disk ");
        // A loop device's model is taken from its backing file's name without the folder, cut to
        // ten characters.
        const std::string backingName = loop.BackingFile().substr(loop.BackingFile().rfind('/') + 1);
        EXPECT_EQ(drive->Model, backingName.substr(0, 10));
        EXPECT_EQ(drive->SerialNumber, "N/A");
        EXPECT_EQ(platform::DeviceNodeForDrive(drive->DriveNumber), loop.Node());
    }
}

TEST(SystemInventory, ALoopDeviceLeavesWhenDetachedAndIsKnownAgainWhenReattached)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice loop(kDiskBytes);
    DriveList drives;
    ASSERT_EQ(LoadDrives(drives), 1);
    const PHYSIACALMEDIA* before = FindByNumber(drives, loop.DriveNumber());
    ASSERT_NE(before, nullptr);
    // Copied, because the entry behind the pointer may go when the list is loaded again.
    const std::string deviceId = before->PnpDeviceId;
    const int firstNumber = loop.DriveNumber();

    loop.Reattach();  // detach, then attach the same backing file again
    ASSERT_EQ(LoadDrives(drives), 1);

    EXPECT_EQ(FindByNumber(drives, firstNumber), nullptr);
    const PHYSIACALMEDIA* after = FindByDeviceId(drives, deviceId);
    ASSERT_NE(after, nullptr) << "the same backing file gave another device id";
    EXPECT_EQ(after->DriveNumber, loop.DriveNumber());
    // The number belongs to one attachment and not to the backing file, so a stored drive number
    // must not be used to recognise a disk later.
    EXPECT_NE(after->DriveNumber, firstNumber);
}

TEST(SystemInventory, ADetachedLoopDeviceIsNoLongerListed)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::TempDir dir;
    const std::string backing = dir.File("detached.img");
    mwtest::WriteFile(backing, mwtest::Bytes(kDiskBytes, 0));
    mwtest::LoopAttachment loop(backing, {});
    const int driveNumber = loop.DriveNumber();
    DriveList drives;
    ASSERT_EQ(LoadDrives(drives), 1);
    ASSERT_NE(FindByNumber(drives, driveNumber), nullptr);
    // Taken while the drive is still listed; after the detach it proves that the drive is gone
    // under its id as well as under its number.
    const std::string deviceId = FindByNumber(drives, driveNumber)->PnpDeviceId;

    loop.Detach();
    ASSERT_EQ(LoadDrives(drives), 1);

    EXPECT_EQ(FindByNumber(drives, driveNumber), nullptr);
    EXPECT_EQ(FindByDeviceId(drives, deviceId), nullptr);
}

TEST(Volumes, AFileOnALoopFileSystemBelongsToThatLoopDevice)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice loop(kDiskBytes);
    MountedFileSystem fs(loop.Node(), loop.Folder());
    const std::string file = fs.Path() + "/present.bin";
    WriteFileOf(file, 1 << 16);

    // An existing file, and an image file that a job has not created yet.
    for (const std::string& path : {file, fs.Path() + "/new folder/image.hvim"}) {
        SCOPED_TRACE(path);
        // For the second path neither the folder nor the file exists, so the answer has to come
        // from the nearest part of the path that does.
        const platform::DiskOfPath disk = platform::DriveNumberOfPath(path);
        EXPECT_EQ(disk.error, platform::VolumeError::None);
        EXPECT_EQ(disk.driveNumber, loop.DriveNumber());
    }

    const std::string uuid = mwtest::Ext4Uuid(loop.Node());
    EXPECT_EQ(platform::VolumeIdOfPath(file), uuid);
    EXPECT_EQ(platform::MountPointOfVolume(uuid), fs.Path());
    fs.Unmount();
    // The volume id still exists on the device, but without a mount there is no path to give.
    EXPECT_EQ(platform::MountPointOfVolume(uuid), std::nullopt);
}

TEST(Volumes, FreeSpaceIsWhatAnUnprivilegedWriterMayStillUse)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice loop(kDiskBytes);
    MountedFileSystem fs(loop.Node(), loop.Folder());
    constexpr int64_t kWritten = 4 << 20;

    const std::optional<int64_t> before = platform::FreeBytesOfPath(fs.Path());
    WriteFileOf(fs.Path() + "/filler.bin", kWritten);
    const std::optional<int64_t> after = platform::FreeBytesOfPath(fs.Path() + "/filler.bin");

    ASSERT_TRUE(before && after);
    EXPECT_GT(*after, 0);
    // At least the file's size and not exactly that, because the file system may use further
    // blocks for its own records.
    EXPECT_GE(*before - *after, kWritten);
    // ext4 keeps blocks back for root: those are not free for an image file.
    struct statvfs info {};
    ASSERT_EQ(statvfs(fs.Path().c_str(), &info), 0);
    // f_bfree includes the blocks reserved for root, so the reported value must be smaller.
    EXPECT_LT(*after, static_cast<int64_t>(info.f_bfree * info.f_frsize));
}

TEST(Volumes, AFileSystemOnAPartitionBelongsToTheWholeDisk)
{
    MW_REQUIRE_LOOP_DEVICES();
    // Without the partition scan the kernel would make no device node for the partition, and there
    // would be nothing to mount.
    LoopDevice loop(mwtest::ImageWithOnePartition(kDiskBytes), {.partitionScan = true});
    const std::string partition = mwtest::FirstPartition(loop.Node(), kDiskBytes);
    MountedFileSystem fs(partition, loop.Folder());

    const platform::DiskOfPath disk = platform::DriveNumberOfPath(fs.Path());

    EXPECT_EQ(disk.error, platform::VolumeError::None);
    EXPECT_EQ(disk.driveNumber, loop.DriveNumber());
    // The disk number is that of the whole device, but the volume id comes from the partition's
    // own file system.
    EXPECT_EQ(platform::VolumeIdOfPath(fs.Path()), mwtest::Ext4Uuid(partition));
}

TEST(Volumes, PathsThatLieOnNoDiskOrOnNoVolume)
{
    MW_REQUIRE_LOOP_DEVICES();  // mounting needs root as well
    MountedTmpfs tmpfs;
    const platform::DiskOfPath inMemory = platform::DriveNumberOfPath(tmpfs.Path() + "/image.hvim");
    EXPECT_EQ(inMemory.error, platform::VolumeError::NotOnDisk);
    EXPECT_EQ(inMemory.driveNumber, -1);
    EXPECT_EQ(platform::VolumeIdOfPath(tmpfs.Path()), std::nullopt);
    EXPECT_EQ(platform::DriveNumberOfPath("/proc/self").error, platform::VolumeError::NotOnDisk);

    // A path that cannot be resolved names no volume at all.
    mwtest::TempDir dir;
    // a leads to b and b back to a, so resolving either one fails. That gives VolumeNotFound,
    // unlike tmpfs, which is found but lies on no disk.
    ASSERT_EQ(symlink("b", dir.File("a").c_str()), 0);
    ASSERT_EQ(symlink("a", dir.File("b").c_str()), 0);
    const platform::DiskOfPath looping = platform::DriveNumberOfPath(dir.File("a") + "/image.hvim");
    EXPECT_EQ(looping.error, platform::VolumeError::VolumeNotFound);
    EXPECT_EQ(platform::FreeBytesOfPath(dir.File("a") + "/image.hvim"), std::nullopt);
}

TEST(Volumes, TheSystemDiskIsTheDiskOfTheRootFileSystem)
{
    struct stat root {};
    ASSERT_EQ(stat("/", &root), 0);
    const std::string rootDevice = "/sys/dev/block/" + std::to_string(major(root.st_dev)) + ":" +
                                   std::to_string(minor(root.st_dev));
    char resolved[PATH_MAX];
    const int systemDisk = platform::SystemDriveNumber();
    // A root without a block device, such as an overlay in a container, has no entry here. The
    // system disk must then be -1, and the rest of the test does not apply.
    if (realpath(rootDevice.c_str(), resolved) == nullptr) {
        EXPECT_EQ(systemDisk, -1) << "/ lies on no block device here";
        return;
    }
    ASSERT_NE(systemDisk, -1);
    EXPECT_EQ(platform::DriveNumberOfPath("/").driveNumber, systemDisk);
    const auto diskName = platform::KernelNameForDrive(systemDisk);
    ASSERT_TRUE(diskName);
    // The root's device is the disk itself or one of its partitions.
    const std::string rootPath = resolved;
    // The kernel places a partition's folder inside its disk's folder, as in /block/sda/sda1, so
    // the disk's name follows "/block/" in both cases.
    EXPECT_NE(rootPath.find("/block/" + *diskName), std::string::npos) << rootPath;
}

}  // namespace
