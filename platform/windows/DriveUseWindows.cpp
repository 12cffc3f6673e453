// SPDX-License-Identifier: GPL-3.0-or-later
// What uses a drive on Windows: the folders its volumes are mounted at, and whether it takes
// writes. Virtual disks are not followed to their backing files.
#include "platform/DriveUse.h"

#include "platform/DrivePaths.h"
#include "platform/Volumes.h"
#include "platform/windows/Win32Calls.h"

#include <winioctl.h>

namespace platform {

std::optional<FileIdentity> IdentityOfFile(const std::string& path)
{
    // Folders open only with backup semantics; no access to the content is asked for.
    const HANDLE handle = CreateFileW(win32::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

DriveUse UseOfDrive(int driveNumber)
{
    DriveUse use;
    use.mountPoints = MountPointsOnDrive(driveNumber);
    win32::UniqueHandle drive(win32::Calls().Open(win32::Wide(DrivePath(driveNumber)), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
    DWORD returned = 0;
    if (drive.Valid() &&
        !win32::Calls().Control(drive.Get(), IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned))
        use.readOnly = GetLastError() == ERROR_WRITE_PROTECT;
    return use;
}

DriveStorage StorageOfDrive(int driveNumber)
{
    DriveStorage storage;
    storage.devices.push_back(static_cast<uint64_t>(driveNumber));
    return storage;
}

}  // namespace platform
