// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Linux only: the drive description read from sysfs (and udev's database), rooted at a
// folder so that a made-up sysfs tree can stand in for the kernel's.
#include "platform/DriveProperties.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The drive number of a whole disk by its kernel name; nullopt when it has none (gone).
using DriveNumberLookup = std::function<std::optional<int>(const std::string& kernelName)>;

// Reads <root>/sys/block and <root>/run/udev/data; root "" is the running system.
std::unique_ptr<IDrivePropertySource> MakeSysfsDriveSource(std::string root,
                                                           DriveNumberLookup driveNumberOf);

}  // namespace platform
