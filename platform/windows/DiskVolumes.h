// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The volumes of a disk: which disks a volume lies on, where volumes are mounted, and the
// lock and dismount of a disk's volumes before the disk is written raw.
#include "platform/windows/Win32Calls.h"

#include <string>
#include <vector>

namespace platform::win32 {

struct Volume {
    std::wstring name;                     // "\\?\Volume{...}\"
    std::vector<int> disks;                // the disks its extents lie on
    std::vector<std::wstring> mountPaths;  // "C:\", "D:\mnt\"
};

// Every volume with the disks it lies on (none for a volume that does not say: a network or
// RAM drive).
std::vector<Volume> AllVolumes();
// The disks a volume lies on, the volume named "\\?\Volume{...}\" (with or without the
// trailing backslash); empty when it lies on none or cannot be asked.
std::vector<int> DisksOfVolume(const std::wstring& volumeName);
// The volumes that lie (also) on the disk.
std::vector<Volume> VolumesOnDisk(int driveNumber);

// The volumes of a disk, each locked (FSCTL_LOCK_VOLUME) and dismounted
// (FSCTL_DISMOUNT_VOLUME), held so for as long as this object lives: no file system writes to
// the disk meanwhile, and none sees its sectors change under it. A volume that is in use
// (open files) cannot be locked: then nothing is dismounted and the error is
// ERROR_SHARING_VIOLATION; one that cannot be opened gives the reason it could not.
class VolumeLocks {
public:
    static VolumeLocks Take(int driveNumber);
    DWORD Error() const { return m_error; }

private:
    std::vector<UniqueHandle> m_handles;
    DWORD m_error = ERROR_SUCCESS;
};

}  // namespace platform::win32
