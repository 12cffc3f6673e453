// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Linux only: the mount table of this process (/proc/self/mountinfo). Used by the volume
// services and the drive-use probes; nothing outside platform/linux includes it.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::linux_mounts {

struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the directory of the file system mounted here
    std::string mountPoint;
    std::string type;        // "ext4", "vfat", "tmpfs", ...
    std::string source;      // "/dev/sda1", "tmpfs", "server:/share", ...
};

// The mounts in table order; empty when the table cannot be read.
std::vector<MountEntry> ReadMounts();

// "major:minor" of a device number.
std::string MajorMinor(dev_t device);

// The block device ("major:minor") a mount's file system lives on; nullopt for tmpfs,
// network shares and the like. File systems with anonymous device numbers (btrfs) name their
// device as source.
std::optional<std::string> BlockDeviceOfMount(const MountEntry& mount);

}  // namespace platform::linux_mounts
