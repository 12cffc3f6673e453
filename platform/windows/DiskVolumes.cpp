// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/windows/DiskVolumes.h"

#include <winioctl.h>

#include <algorithm>

namespace platform::win32 {
namespace {

// A volume spread over more disks than this (a spanned or striped dynamic volume) is told
// apart by its first extents; more than the program ever meets.
constexpr DWORD kMaxExtents = 32;

std::wstring WithoutTrailingBackslash(std::wstring name)
{
    if (!name.empty() && name.back() == L'\\')
        name.pop_back();
    return name;
}

}  // namespace

std::vector<int> DisksOfVolume(const std::wstring& volumeName)
{
    std::vector<int> disks;
    // The volume itself, not its root folder: no trailing backslash. No access is asked
    // for, so that a volume in use answers too.
    UniqueHandle volume(Calls().Open(WithoutTrailingBackslash(volumeName), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     OPEN_EXISTING, 0));
    if (!volume.Valid())
        return disks;
    struct {
        VOLUME_DISK_EXTENTS head;
        DISK_EXTENT more[kMaxExtents - 1];
    } extents{};
    DWORD returned = 0;
    if (!Calls().Control(volume.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof extents,
                         &returned) ||
        returned < sizeof(VOLUME_DISK_EXTENTS))
        return disks;
    const DWORD count = std::min(extents.head.NumberOfDiskExtents, kMaxExtents);
    for (DWORD i = 0; i < count; ++i) {
        const int disk = static_cast<int>(extents.head.Extents[i].DiskNumber);
        if (std::find(disks.begin(), disks.end(), disk) == disks.end())
            disks.push_back(disk);
    }
    return disks;
}

std::vector<Volume> AllVolumes()
{
    std::vector<Volume> volumes;
    for (std::wstring& name : Calls().VolumeNames()) {
        Volume volume;
        volume.disks = DisksOfVolume(name);
        volume.mountPaths = Calls().VolumeMountPaths(name);
        volume.name = std::move(name);
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::vector<Volume> VolumesOnDisk(int driveNumber)
{
    std::vector<Volume> onDisk;
    for (Volume& volume : AllVolumes()) {
        if (std::find(volume.disks.begin(), volume.disks.end(), driveNumber) != volume.disks.end())
            onDisk.push_back(std::move(volume));
    }
    return onDisk;
}

VolumeLocks VolumeLocks::Take(int driveNumber)
{
    VolumeLocks locks;
    for (const Volume& volume : VolumesOnDisk(driveNumber)) {
        UniqueHandle handle(Calls().Open(WithoutTrailingBackslash(volume.name), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
        DWORD returned = 0;
        if (!handle.Valid() ||
            !Calls().Control(handle.Get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned)) {
            // A volume with open files refuses its lock (ERROR_ACCESS_DENIED): that is a volume
            // in use, not a lack of rights.
            const DWORD error = GetLastError();
            locks.m_error = handle.Valid() && (error == ERROR_ACCESS_DENIED || error == ERROR_SUCCESS)
                                ? ERROR_SHARING_VIOLATION
                                : error;
            locks.m_handles.clear();  // unlocks what was locked so far
            return locks;
        }
        locks.m_handles.push_back(std::move(handle));
    }
    // Only once every volume is locked: nothing is dismounted for a disk that stays unwritten.
    for (const UniqueHandle& handle : locks.m_handles) {
        DWORD returned = 0;
        if (!Calls().Control(handle.Get(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned)) {
            locks.m_error = GetLastError();
            locks.m_handles.clear();
            return locks;
        }
    }
    return locks;
}

}  // namespace platform::win32
