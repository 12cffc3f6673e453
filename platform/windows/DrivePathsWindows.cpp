// SPDX-License-Identifier: GPL-3.0-or-later
// The drive-number namespace on Windows: the system's own, "\\.\PhysicalDrive<n>" being disk n
// of the disk class. Windows names are case-insensitive, so "\\.\PhysicalDrive1" is taken too.
#include "platform/DrivePaths.h"

#include "platform/windows/Win32Calls.h"

#include <winioctl.h>

#include <cctype>

namespace platform {
namespace {

constexpr std::string_view kKernelName = "PhysicalDrive";

bool StartsWithNoCase(std::string_view text, std::string_view start)
{
    if (text.size() < start.size())
        return false;
    for (size_t i = 0; i < start.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(start[i])))
            return false;
    }
    return true;
}

}  // namespace

std::optional<int> ParseDrivePath(std::string_view name)
{
    if (name.starts_with(kDevicePrefix))
        name.remove_prefix(kDevicePrefix.size());
    if (!StartsWithNoCase(name, kPhysicalDriveName))
        return std::nullopt;
    name.remove_prefix(kPhysicalDriveName.size());
    return ParseDriveNumberText(name);
}

std::optional<std::string> DeviceNodeForDrive(int driveNumber)
{
    // Asked without any access right, so that a drive answers also to an ordinary user.
    win32::UniqueHandle drive(win32::Calls().Open(win32::Wide(DrivePath(driveNumber)), 0,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
    if (!drive.Valid())
        return std::nullopt;
    STORAGE_DEVICE_NUMBER number{};
    if (win32::QueryRecord(drive.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, number) != ERROR_SUCCESS ||
        static_cast<int>(number.DeviceNumber) != driveNumber)
        return std::nullopt;
    return std::string(kDevicePrefix) + std::string(kKernelName) + std::to_string(driveNumber);
}

std::optional<int> DriveNumberForDeviceNode(const std::string& node)
{
    const std::optional<int> number = ParseDrivePath(node);
    if (!number || !DeviceNodeForDrive(*number))
        return std::nullopt;
    return number;
}

std::optional<std::string> KernelNameForDrive(int driveNumber)
{
    if (!DeviceNodeForDrive(driveNumber))
        return std::nullopt;
    return std::string(kKernelName) + std::to_string(driveNumber);
}

std::optional<int> DriveNumberForKernelName(const std::string& kernelName)
{
    return DriveNumberForDeviceNode(kernelName);
}

}  // namespace platform
