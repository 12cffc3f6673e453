#pragma once
// Volume services for the set-up pages, the command line and the unplug handling.
// Each takes a full path of a file or folder.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class VolumeError {
    None,
    VolumeNotFound,  // the path's volume cannot be found ("Invalid file handle")
    NotOnDisk,       // the volume lies on no disk: tmpfs, a network share ("Device I/O request failed")
};

struct DiskOfPath {
    VolumeError error = VolumeError::None;
    int driveNumber = -1;  // drive number of the disk holding the path's file system
};

// The physical disk (drive number, see DrivePaths.h) that holds the file system containing
// the path; partitions, device-mapper and md devices are followed down to the disk.
DiskOfPath DriveNumberOfPath(const std::string& path);
// Free bytes of the path's file system for an unprivileged writer.
std::optional<int64_t> FreeBytesOfPath(const std::string& path);
// The disk that holds the running system's root file system; -1 when unknown.
int SystemDriveNumber();
// An identity of the path's file system that survives a re-plug (its UUID).
std::optional<std::string> VolumeIdOfPath(const std::string& path);
// Where the file system with that identity is mounted now.
std::optional<std::string> MountPointOfVolume(const std::string& volumeId);

}  // namespace platform
