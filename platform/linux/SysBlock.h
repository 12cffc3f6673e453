// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Linux only: what /sys/block and /sys/dev/block say about block devices. Used by the drive
// path namespace and the device layer; nothing outside platform/linux includes it.
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::sysblock {

// The whole disk that holds a block device (the disk itself or one of its partitions).
struct BlockIdentity {
    dev_t device = 0;              // the block device this identity was taken of
    bool wholeDisk = false;        // the device is the disk itself, not a partition
    std::string diskName;          // kernel name of the disk ("sdb", "nvme0n1", "loop3")
    std::optional<int> driveNumber;  // the disk's drive number (DrivePaths.h)
};

// The first line of a sysfs attribute without its line end; nullopt when it cannot be read.
std::optional<std::string> ReadAttribute(const std::string& path);
// The identity of a block device by its device number; nullopt when the kernel has no such
// block device (or it is neither a disk nor a partition of one).
std::optional<BlockIdentity> IdentifyBlockDevice(dev_t device);
// Whether the same device is still there on the same disk: the device number still names a
// block device and its disk has the same name and the same drive number. A disk that was
// unplugged and plugged in again has a new drive number, so it is not "still present".
bool StillPresent(const BlockIdentity& identity);
// Whether the disk reports removable media (/sys/block/<name>/removable).
bool IsRemovable(const std::string& diskName);

}  // namespace platform::sysblock
