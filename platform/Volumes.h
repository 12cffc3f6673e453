// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Volume services for the set-up pages, the command line and the unplug handling.
// Each takes a full path of a file or folder.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class VolumeError {
    None,
    VolumeNotFound,  // the path's volume cannot be found ("Invalid file handle")
    NotOnDisk,       // the volume lies on no disk: tmpfs, a network share ("Device I/O request failed")
};

struct DiskOfPath {
    VolumeError error = VolumeError::None;
    int driveNumber = -1;  // drive number of the disk holding the path's file system
    // The further disks a file system on RAID or device-mapper spans, besides driveNumber.
    std::vector<int> otherDriveNumbers;

    // Whether the file system lies (also) on that disk.
    bool IsOn(int drive) const
    {
        return drive == driveNumber ||
               std::find(otherDriveNumbers.begin(), otherDriveNumbers.end(), drive) != otherDriveNumbers.end();
    }
};

// The physical disk (drive number, see DrivePaths.h) that holds the file system containing
// the path; partitions, device-mapper and md devices are followed down to the disk.
DiskOfPath DriveNumberOfPath(const std::string& path);
// Free bytes of the path's file system for an unprivileged writer.
std::optional<int64_t> FreeBytesOfPath(const std::string& path);
// The disk that holds the running system's root file system; -1 when unknown.
int SystemDriveNumber();
// Every disk the root file system lies on (several for RAID or a volume group); empty when
// unknown.
std::vector<int> SystemDriveNumbers();
// The file system a path lies on (for a file not created yet: its nearest existing folder).
struct FileSystemInfo {
    std::string type;        // "ext4", "vfat", "tmpfs", ...
    std::string mountPoint;
    std::string source;      // what is mounted: "/dev/sdb1", "tmpfs", "server:/share"
    int64_t totalBytes = 0;
    int64_t freeBytes = 0;   // for an unprivileged writer
    std::optional<int64_t> maxFileBytes;  // the largest file it holds, where it has a limit of its own
    int64_t maxNameBytes = 255;           // the longest file name
    int64_t maxPathBytes = 4096;          // the longest path the system accepts
};
std::optional<FileSystemInfo> FileSystemOfPath(const std::string& path);
// An identity of the path's file system that survives a re-plug (its UUID).
std::optional<std::string> VolumeIdOfPath(const std::string& path);
// Where the file system with that identity is mounted now.
std::optional<std::string> MountPointOfVolume(const std::string& volumeId);

// Where a path lies: its file system, known by an identity that survives a re-plug, the
// place that file system is mounted at, and the path from the file system's own root.
struct FileSystemPlace {
    std::string identity;          // "UUID=<uuid>", or "DEVICE=<major>:<minor>" without a UUID
    std::string mountPoint;        // "/media/user/DATA"
    std::string pathInFileSystem;  // "/images/disk.hvim"
};
// nullopt for a path on no disk (tmpfs, a network share) or one that cannot be found. A file
// not created yet is placed by the nearest folder above it that exists.
std::optional<FileSystemPlace> PlaceOfPath(const std::string& path);

struct FileSystemMount {
    std::string mountPoint;
    std::string root;  // the file system's directory mounted there, "/" for the whole tree
};
// Where the file system with that identity (FileSystemPlace::identity) is mounted now; the
// mount of its whole tree when there are several. nullopt when it is mounted nowhere. With
// `onDrive` (a drive number, not -1) only a file system that lies on that disk counts: a copy
// of a disk carries its file systems' UUIDs along.
std::optional<FileSystemMount> MountOfFileSystem(const std::string& identity, int onDrive = -1);

// The mount points of every file system that lies (also) on that disk, in mount order.
std::vector<std::string> MountPointsOnDrive(int driveNumber);

}  // namespace platform
