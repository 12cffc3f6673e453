// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What uses a drive and what a drive is stored on: the facts the job checks need before a
// drive or an image file is written (inventory/JobChecks.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A file by the identity of its storage: the file system's device and the file's inode.
// Two paths name one file exactly when their identities are equal.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file a path names, links followed; nullopt when it does not exist.
std::optional<FileIdentity> IdentityOfFile(const std::string& path);

// What uses a drive. A fact that cannot be found out counts as absent: the job's own opens
// still refuse what these probes miss.
struct DriveUse {
    // Where file systems of the drive, of its partitions or of devices stacked on them
    // (device-mapper, RAID) are mounted, in mount-table order.
    std::vector<std::string> mountPoints;
    // Another program (or the kernel: a device mapper, RAID, swap) holds the drive or one of
    // its partitions open exclusively.
    bool heldByOther = false;
    // The drive refuses writes (write-protected medium, a read-only loop device).
    bool readOnly = false;
};
DriveUse UseOfDrive(int driveNumber);
// DriveUse::mountPoints alone, from the mount table and the stacking the system describes
// (holders of the drive and its partitions): no device is opened, so a mount or another
// program's exclusive open meanwhile is not disturbed (for what a list shows of a drive).
std::vector<std::string> MountPointsOfDrive(int driveNumber);

// What a drive is stored on, all the way down.
struct DriveStorage {
    // The drive's own block devices: the disk and its partitions (device numbers).
    std::vector<uint64_t> devices;
    // Every block device under them: slaves of device-mapper and RAID devices, the block
    // device behind a loop device, and so on down.
    std::vector<uint64_t> devicesBeneath;
    // Every file under them: the backing files of loop devices at any level.
    std::vector<FileIdentity> filesBeneath;
};
DriveStorage StorageOfDrive(int driveNumber);

}  // namespace platform
