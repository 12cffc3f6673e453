// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a job's drive is back: found, answering, its image file system mounted, its raw
// destination free of mounts.
#include "job/DriveReturn.h"

#include "engine/AlignedBuffer.h"
#include "inventory/DriveReunion.h"
#include "platform/DeviceIo.h"
#include "platform/DrivePaths.h"
#include "platform/Volumes.h"

#include <algorithm>

namespace {

constexpr size_t kSmallestSector = 512;

bool Answers(const PHYSIACALMEDIA& drive, platform::IDeviceIo& io)
{
    const platform::OpenResult opened = io.OpenForRead(platform::DrivePath(drive.DriveNumber));
    if (!opened.device)
        return false;
    const auto sectorBytes = static_cast<size_t>(std::max<int64_t>(ParseDecimal64(drive.BytesPerSector), 0));
    const size_t length = std::max(sectorBytes, kSmallestSector);
    CAlignedBuffer buffer;
    return buffer.Allocate(length) && opened.device->ReadAt(0, buffer.data(), length).ok();
}

}  // namespace

SideLookup LookForDrive(const DriveList& drives, const PHYSIACALMEDIA& record, const CImageFileSystem* imageFileSystem,
                        bool rawDestination, bool probe, const DriveReturnServices& services)
{
    SideLookup lookup;
    lookup.found = FindSameDrive(drives, record);
    if (!lookup.found)
        return lookup;
    platform::IDeviceIo& io = services.io ? *services.io : platform::SystemDeviceIo();
    if (probe && !Answers(*lookup.found, io))
        return lookup;
    if (imageFileSystem) {
        // The file system is looked for on the drive found: a copy of that disk, plugged in
        // meanwhile, holds a file system of the same identity.
        const std::optional<std::string> path = imageFileSystem->CurrentPath(lookup.found->DriveNumber);
        if (!path) {
            lookup.wait = SideWait::FileSystem;
            return lookup;
        }
        lookup.imagePath = *path;
    }
    if (rawDestination) {
        lookup.mountPoints = services.mountPointsOnDrive ? services.mountPointsOnDrive(lookup.found->DriveNumber)
                                                         : platform::MountPointsOnDrive(lookup.found->DriveNumber);
        if (!lookup.mountPoints.empty()) {
            lookup.wait = SideWait::Unmount;
            return lookup;
        }
    }
    lookup.wait = SideWait::None;
    return lookup;
}

std::string JoinMountPoints(const std::vector<std::string>& mountPoints)
{
    std::string text;
    for (const std::string& mountPoint : mountPoints)
        text += (text.empty() ? "" : ", ") + mountPoint;
    return text;
}
