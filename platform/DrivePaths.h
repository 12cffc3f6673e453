// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drive-number namespace: "\\.\PHYSICALDRIVE<n>" names one attached disk.
// On Linux <n> is the kernel's disk sequence number (/sys/block/*/diskseq): unique while the
// disk stays attached and new when it is plugged in again, so a number never silently names
// another disk. Kernels without diskseq fall back to the device number packed into one
// integer. This is the only place that knows the mapping.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kDevicePrefix = "\\\\.\\";        // "\\.\"
inline constexpr std::string_view kLongPathPrefix = "\\\\?\\";      // "\\?\"
inline constexpr std::string_view kPhysicalDriveName = "PHYSICALDRIVE";

// "\\.\PHYSICALDRIVE<n>"
std::string DrivePath(int driveNumber);
// <n> of "\\.\PHYSICALDRIVE<n>" or of "PHYSICALDRIVE<n>"; nullopt for anything else.
std::optional<int> ParseDrivePath(std::string_view name);
// <n> itself: a decimal number without sign, blanks or superfluous leading zeros, fitting an
// int; nullopt for anything else.
std::optional<int> ParseDriveNumberText(std::string_view text);

// The device node of an attached whole disk ("/dev/sdb"), nullopt when no such disk.
std::optional<std::string> DeviceNodeForDrive(int driveNumber);
// The drive number of a whole-disk device node ("/dev/sdb"); nullopt for anything else.
std::optional<int> DriveNumberForDeviceNode(const std::string& node);
// The kernel's name of the disk ("sdb"), nullopt when no such disk.
std::optional<std::string> KernelNameForDrive(int driveNumber);
// The drive number of a disk by its kernel name ("sdb").
std::optional<int> DriveNumberForKernelName(const std::string& kernelName);

}  // namespace platform
