// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a drive of a job that went away is back and may be used again, for the progress
// page and the command line alike (no user interface here).
//
// Back means more than listed again: the same drive (DriveReunion.h), answering a read; for
// the drive that holds an image file, its file system mounted again (the image path follows
// it to its new mount point); and for a destination drive that is written raw, no file system
// mounted on it (a desktop automounter mounts the half-written partitions it finds, and a
// raw write under a mounted file system corrupts both).
#include "inventory/ImageFileSystem.h"
#include "inventory/PhysicalMedia.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {
class IDeviceIo;
}

// What a side still waits for.
enum class SideWait {
    None,        // back: use it
    Drive,       // the drive is not there (or does not answer)
    FileSystem,  // the image's file system is mounted nowhere
    Unmount,     // the destination is back with file systems mounted on it
    Refused,     // back, but the job's own open of it failed (another program holds it, a
                 // file system back read-only)
};

struct DriveReturnServices {
    platform::IDeviceIo* io = nullptr;  // the system's devices when null
    // Mount points of the file systems on a drive number; the system's when empty.
    std::function<std::vector<std::string>(int driveNumber)> mountPointsOnDrive;
};

struct SideLookup {
    SideWait wait = SideWait::Drive;
    const PHYSIACALMEDIA* found = nullptr;  // the drive in the list (also while it waits on)
    std::vector<std::string> mountPoints;   // Unmount: what holds the drive
    std::string imagePath;                  // None, image side: the path to open now
};

// Looks for the drive of `record` in `drives`. `imageFileSystem` is given for the side that
// holds the job's image file, `rawDestination` for a destination drive written raw. `probe`:
// the drive must also answer a read of its first sector.
SideLookup LookForDrive(const DriveList& drives, const PHYSIACALMEDIA& record, const CImageFileSystem* imageFileSystem,
                        bool rawDestination, bool probe, const DriveReturnServices& services);

// The mount points as one text: "/media/a, /media/b".
std::string JoinMountPoints(const std::vector<std::string>& mountPoints);
