// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the drive holding an image file is back, on loop devices and mounts of the test's
// own (root only): the image's file system is looked for on that drive, not wherever a file
// system of the same identity is mounted.
#include "inventory/DriveEnumeration.h"
#include "job/DriveReturn.h"

#include "tests/support/devices/FileSystems.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <memory>

namespace {

constexpr uint64_t kDiskBytes = 32ull << 20;

// A mount of an existing file system, undone at destruction.
class Mount {
public:
    Mount(const std::string& node, const std::string& path) : m_path(path)
    {
        if (::mkdir(path.c_str(), 0700) != 0 || ::mount(node.c_str(), path.c_str(), "ext4", 0, nullptr) != 0)
            throw std::runtime_error("mount " + node + " on " + path + " failed");
    }
    ~Mount() { ::umount2(m_path.c_str(), MNT_DETACH); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

private:
    std::string m_path;
};

std::unique_ptr<PHYSIACALMEDIA> ListedRecord(int driveNumber)
{
    DriveList drives;
    EXPECT_EQ(LoadDrives(drives), 1);
    for (const auto& drive : drives) {
        if (drive->DriveNumber == driveNumber)
            return CopyDriveRecord(*drive);
    }
    ADD_FAILURE() << "drive " << driveNumber << " is not listed";
    return std::make_unique<PHYSIACALMEDIA>();
}

// A copy of the image's disk (a clone made earlier, with the same file system UUID and an
// older file of the same name) is mounted while the image's own disk is away: the image is not
// written there; once its own file system is mounted again, the path leads there.
TEST(DriveReturnOnDisks, AFileSystemOfTheSameUuidOnAnotherDiskIsNotTheImages)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice disk(kDiskBytes);
    mwtest::MountedExt4 fs(disk);
    ASSERT_EQ(::mkdir((fs.Path() + "/images").c_str(), 0700), 0);
    mwtest::WriteFile(fs.Path() + "/images/disk.hvim", mwtest::Pattern(1 << 20, 4));
    CImageFileSystem imageFileSystem;
    imageFileSystem.Remember(fs.Path() + "/images/disk.hvim");
    ASSERT_TRUE(imageFileSystem.HasIdentity());
    const std::unique_ptr<PHYSIACALMEDIA> record = ListedRecord(disk.DriveNumber());

    fs.Unmount();
    mwtest::LoopDevice copy(mwtest::ReadAll(disk.Node(), kDiskBytes));
    ASSERT_EQ(mwtest::Ext4Uuid(copy.Node()), mwtest::Ext4Uuid(disk.Node()));
    Mount copyMounted(copy.Node(), copy.Folder() + "/copy");

    DriveList drives;
    ASSERT_EQ(LoadDrives(drives), 1);
    SideLookup lookup = LookForDrive(drives, *record, &imageFileSystem, false, true, {});
    EXPECT_EQ(lookup.wait, SideWait::FileSystem) << "image path " << lookup.imagePath;

    fs.MountAt("elsewhere");
    lookup = LookForDrive(drives, *record, &imageFileSystem, false, true, {});
    EXPECT_EQ(lookup.wait, SideWait::None);
    EXPECT_EQ(lookup.imagePath, disk.Folder() + "/elsewhere/images/disk.hvim");
}

}  // namespace
