// SPDX-License-Identifier: GPL-3.0-or-later
// The image file's file system followed across an unmount and a mount elsewhere, and the
// mount points that hold a disk; on loop devices and mounts of the test's own (root only).
#include "inventory/ImageFileSystem.h"
#include "platform/Volumes.h"

#include "tests/support/devices/FileSystems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

using mwtest::LoopDevice;
using mwtest::MountedExt4;

constexpr uint64_t kDiskBytes = 32ull << 20;

bool Holds(const std::vector<std::string>& mountPoints, const std::string& path)
{
    return std::find(mountPoints.begin(), mountPoints.end(), path) != mountPoints.end();
}

TEST(ImageFileSystem, FollowsTheFileSystemToItsNewMountPoint)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice disk(kDiskBytes);
    MountedExt4 fs(disk);
    ASSERT_EQ(mkdir((fs.Path() + "/images").c_str(), 0700), 0);
    // Reached through a link: the path stays as given while nothing moved.
    const std::string link = disk.Folder() + "/link";
    ASSERT_EQ(symlink(fs.Path().c_str(), link.c_str()), 0);
    const std::string image = link + "/images/disk.hvim";

    CImageFileSystem remembered;
    remembered.Remember(image);
    ASSERT_TRUE(remembered.HasIdentity());
    EXPECT_EQ(remembered.Identity(), "UUID=" + mwtest::Ext4Uuid(disk.Node()));
    EXPECT_EQ(remembered.OriginalMountPoint(), fs.Path());
    EXPECT_EQ(remembered.CurrentPath(), image);
    EXPECT_TRUE(Holds(platform::MountPointsOnDrive(disk.DriveNumber()), fs.Path()));

    fs.Unmount();
    EXPECT_EQ(remembered.CurrentPath(), std::nullopt);
    EXPECT_FALSE(Holds(platform::MountPointsOnDrive(disk.DriveNumber()), fs.Path()));

    fs.MountAt("elsewhere");
    EXPECT_EQ(remembered.CurrentPath(), disk.Folder() + "/elsewhere/images/disk.hvim");
    EXPECT_TRUE(Holds(platform::MountPointsOnDrive(disk.DriveNumber()), fs.Path()));
}

TEST(ImageFileSystem, APathOnNoDiskStaysAsItIs)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::MountedTmpfs tmpfs;
    CImageFileSystem remembered;
    remembered.Remember(tmpfs.Path() + "/disk.hvim");
    EXPECT_FALSE(remembered.HasIdentity());
    EXPECT_EQ(remembered.CurrentPath(), tmpfs.Path() + "/disk.hvim");
}

}  // namespace
