// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DrivePaths.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <chrono>

#include "platform/linux/SysBlock.h"
#include "tests/support/devices/BlockDevices.h"

namespace {

using platform::DriveNumberForDeviceNode;
using platform::DriveNumberForKernelName;

// Checks how drive numbers, drive names, kernel disk names and device nodes map to each other. The
// first tests work on names alone and need no disk of their own; the others attach a loop device
// and follow its number in both directions. They show that a number belongs to one attachment of a
// whole disk: it ends when the disk is attached again, and a partition has none. This helper turns
// a node's path into the device number that IdentifyBlockDevice takes.
dev_t DeviceNumberOf(const std::string& node)
{
    struct stat st {};
    EXPECT_EQ(stat(node.c_str(), &st), 0) << node;
    return st.st_rdev;
}

TEST(DrivePaths, ParsesOnlyCanonicalDriveNames)
{
    struct Case {
        std::string name;
        std::optional<int> number;
    };
    const Case cases[] = {
        {"\\\\.\\PHYSICALDRIVE0", 0},
        {"\\\\.\\PHYSICALDRIVE17", 17},
        {"PHYSICALDRIVE3", 3},
        {"\\\\.\\PHYSICALDRIVE2147483647", 2147483647},
        {"\\\\.\\PHYSICALDRIVE2147483648", std::nullopt},  // beyond int
        {"\\\\.\\PHYSICALDRIVE", std::nullopt},
        {"\\\\.\\PHYSICALDRIVE-1", std::nullopt},
        {"\\\\.\\PHYSICALDRIVE+1", std::nullopt},
        {"\\\\.\\PHYSICALDRIVE01", std::nullopt},  // one spelling per drive
        {"\\\\.\\PHYSICALDRIVE3 ", std::nullopt},
        {"\\\\.\\PHYSICALDRIVE3x", std::nullopt},
        {"\\\\.\\physicaldrive3", std::nullopt},
        {"\\\\.\\\\\\.\\PHYSICALDRIVE3", std::nullopt},  // the prefix twice
        {"\\\\?\\PHYSICALDRIVE3", std::nullopt},
        {"/dev/sda", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ParseDrivePath(c.name), c.number) << c.name;
    // What DrivePath writes, ParseDrivePath has to read back, up to the largest int.
    for (int n : {0, 1, 42, 2147483647})
        EXPECT_EQ(platform::ParseDrivePath(platform::DrivePath(n)), n);
    EXPECT_EQ(platform::DrivePath(5), "\\\\.\\PHYSICALDRIVE5");
}

TEST(DrivePaths, RefusesWhatIsNotADiskName)
{
    // A kernel name must be a single plain name. Joined to /sys/block without a check,
    // "../block/loop0" and "loop0/.." would lead to folders that can exist although they name no
    // disk.
    for (const char* name : {"", ".", "..", "../block/loop0", "loop0/..", "no-such-disk"})
        EXPECT_EQ(DriveNumberForKernelName(name), std::nullopt) << name;
    // A character device, a link to a program file, a missing path and a folder: none of them is a
    // block device, so none has a number.
    for (const char* node : {"/dev/null", "/proc/self/exe", "/no/such/node", "/dev"})
        EXPECT_EQ(DriveNumberForDeviceNode(node), std::nullopt) << node;
    EXPECT_EQ(platform::DeviceNodeForDrive(-1), std::nullopt);
    EXPECT_EQ(platform::KernelNameForDrive(-1), std::nullopt);
}

TEST(DrivePathsOnLoop, NumberIsTheDiskSequenceAndMapsBothWays)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice loop(1 << 20);
    const std::optional<int> number = DriveNumberForDeviceNode(loop.Node());
    ASSERT_TRUE(number);
    const std::optional<std::string> diskseq =
        platform::sysblock::ReadAttribute("/sys/block/" + loop.KernelName() + "/diskseq");
    // Kernels without the diskseq attribute give no value here. The number then has no outside
    // value to be compared with, but the mapping in both directions below is still checked.
    if (diskseq) {
        EXPECT_EQ(std::to_string(*number), *diskseq);
    }
    EXPECT_EQ(platform::DeviceNodeForDrive(*number), loop.Node());
    EXPECT_EQ(platform::KernelNameForDrive(*number), loop.KernelName());
    EXPECT_EQ(DriveNumberForKernelName(loop.KernelName()), number);
}

TEST(DrivePathsOnLoop, ReattachedDiskGetsANewNumberAndTheOldOneNamesNothing)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice loop(1 << 20);
    const int before = loop.DriveNumber();
    // The identity is taken while the first attachment exists, so that it can be tested again
    // after Reattach, once that attachment is gone.
    const auto identity = platform::sysblock::IdentifyBlockDevice(DeviceNumberOf(loop.Node()));
    ASSERT_TRUE(identity);
    EXPECT_TRUE(platform::sysblock::StillPresent(*identity));
    // Looked up once before: what the lookup remembers of it must not outlive the disk.
    EXPECT_EQ(platform::DeviceNodeForDrive(before), loop.Node());

    loop.Reattach();
    const int after = loop.DriveNumber();
    EXPECT_NE(after, before);
    EXPECT_EQ(platform::DeviceNodeForDrive(before), std::nullopt);
    EXPECT_EQ(platform::DeviceNodeForDrive(after), loop.Node());
    // The device layer tells an unplugged disk from a bad sector by this check.
    EXPECT_FALSE(platform::sysblock::StillPresent(*identity));
}

// A master boot record with one partition of `sectors` sectors starting at sector `start`.
mwtest::Bytes WithOnePartition(mwtest::Bytes disk, uint32_t start, uint32_t sectors)
{
    // The partition table starts at byte 446 and its entries are 16 bytes long. Only the first
    // entry is written, so the other three keep what the caller passed in. The disk must have at
    // least 512 bytes.
    unsigned char* entry = disk.data() + 446;
    std::fill(entry, entry + 16, 0);
    entry[4] = 0x83;  // Linux
    for (int i = 0; i < 4; ++i) {
        // Both fields are little-endian, lowest byte first: a start of 2048 (0x800) is stored as
        // 00 08 00 00, and a length of 4096 (0x1000) as 00 10 00 00.
        entry[8 + i] = static_cast<unsigned char>(start >> (8 * i));
        entry[12 + i] = static_cast<unsigned char>(sectors >> (8 * i));
    }
    // Without this signature at the end of the first sector the kernel does not take it for a
    // partition table.
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

TEST(DrivePathsOnLoop, PartitionIsNotADrive)
{
    MW_REQUIRE_LOOP_DEVICES();
    // The disk has 4 MiB, or 8192 sectors of 512 bytes, so a partition over sectors 2048 to 6143
    // fits.
    mwtest::LoopDevice loop(WithOnePartition(mwtest::Bytes(4 << 20), 2048, 4096),
                            {.partitionScan = true});
    const std::string partition = loop.Node() + "p1";
    if (!platform::sysblock::ReadAttribute("/sys/block/" + loop.KernelName() + "/" +
                                           loop.KernelName() + "p1/partition"))
        GTEST_SKIP() << "this kernel reads no partition tables";
    struct stat st {};
    // Waits up to 200 times 10 ms, about two seconds, and leaves the loop as soon as stat
    // succeeds. If the node never comes, the check for a block device below ends the test.
    for (int i = 0; i < 200 && stat(partition.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the node may come late
    ASSERT_TRUE(S_ISBLK(st.st_mode)) << partition;

    EXPECT_EQ(DriveNumberForDeviceNode(partition), std::nullopt);
    EXPECT_EQ(DriveNumberForKernelName(loop.KernelName() + "p1"), std::nullopt);
    EXPECT_EQ(DriveNumberForDeviceNode(loop.Node()), loop.DriveNumber());
    // The partition still knows its disk, for the unplug check of image files on it.
    const auto identity = platform::sysblock::IdentifyBlockDevice(st.st_rdev);
    ASSERT_TRUE(identity);
    // The identity of a partition names the disk it lies on and carries that disk's number,
    // although asking for a drive number by the partition's own name gives nothing.
    EXPECT_FALSE(identity->wholeDisk);
    EXPECT_EQ(identity->diskName, loop.KernelName());
    EXPECT_EQ(identity->driveNumber, loop.DriveNumber());
}

}  // namespace
