// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small readers for sysfs, procfs and udev database files (Linux only).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_sysfs {

inline constexpr const char* kSysBlock = "/sys/block";

// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> ReadBytes(const std::string& path);
// The file's text without leading and trailing blanks and line ends.
std::optional<std::string> ReadText(const std::string& path);
// The file's text as a non-negative decimal number.
std::optional<int64_t> ReadNumber(const std::string& path);
bool PathExists(const std::string& path);
// The canonical path with every link resolved; empty when it does not resolve.
std::string RealPath(const std::string& path);
// The last component of a path.
std::string BaseName(const std::string& path);
// Entry names of a directory without "." and ".."; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ListDirectory(const std::string& path);
// Text without leading and trailing blanks.
std::string Trimmed(const std::string& text);

// The properties ("E:" lines) udev recorded for a block device "major:minor" under
// <root>/run/udev/data; empty when no udev daemon keeps a database.
std::map<std::string, std::string> UdevProperties(const std::string& root,
                                                  const std::string& majorMinor);

// Resolves a block device "major:minor" down to the whole disks under it: a partition to its
// disk, a device-mapper or md device through its slaves. The kernel names are in slave
// order, without repeats; empty when the device is unknown.
std::vector<std::string> PhysicalDisksOf(const std::string& majorMinor);

}  // namespace platform::linux_sysfs
