// SPDX-License-Identifier: GPL-3.0-or-later
// The drive-number namespace on Linux: the kernel's disk sequence number of a whole disk, or,
// on kernels without one, its device number packed as major << 20 | minor.
#include "platform/DrivePaths.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unordered_map>

#include "platform/linux/SysBlock.h"

namespace platform {

namespace {

constexpr const char* kSysBlock = "/sys/block/";
constexpr unsigned kMinorBits = 20;
constexpr unsigned kMaxPackedMajor = (1u << (31 - kMinorBits)) - 1;  // keeps the number positive

bool IsPlainKernelName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool ParseUnsigned(std::string_view text, unsigned& value)
{
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

std::optional<int> PackedDeviceNumber(std::string_view devText)
{
    const size_t colon = devText.find(':');
    unsigned major = 0;
    unsigned minor = 0;
    if (colon == std::string_view::npos || !ParseUnsigned(devText.substr(0, colon), major) ||
        !ParseUnsigned(devText.substr(colon + 1), minor))
        return std::nullopt;
    if (major > kMaxPackedMajor || minor >= (1u << kMinorBits))
        return std::nullopt;
    return static_cast<int>((major << kMinorBits) | minor);
}

// /dev names a disk like the kernel does, with '!' standing for '/' ("cciss!c0d0").
std::string DeviceNodeOfKernelName(std::string name)
{
    for (char& c : name) {
        if (c == '!')
            c = '/';
    }
    return "/dev/" + name;
}

}  // namespace

std::optional<int> ParseDrivePath(std::string_view name)
{
    if (name.starts_with(kDevicePrefix))
        name.remove_prefix(kDevicePrefix.size());
    if (!name.starts_with(kPhysicalDriveName))
        return std::nullopt;
    name.remove_prefix(kPhysicalDriveName.size());
    return ParseDriveNumberText(name);
}

std::optional<int> DriveNumberForKernelName(const std::string& kernelName)
{
    if (!IsPlainKernelName(kernelName))
        return std::nullopt;
    const std::string folder = kSysBlock + kernelName;
    if (const std::optional<std::string> seq = sysblock::ReadAttribute(folder + "/diskseq")) {
        uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(seq->data(), seq->data() + seq->size(), value);
        if (ec != std::errc() || ptr != seq->data() + seq->size() || value > INT_MAX)
            return std::nullopt;  // a disk we cannot name is never confused with another
        return static_cast<int>(value);
    }
    if (const std::optional<std::string> dev = sysblock::ReadAttribute(folder + "/dev"))
        return PackedDeviceNumber(*dev);
    return std::nullopt;
}

namespace {

// The kernel names that the last walk of /sys/block found for drive numbers. A name is used
// only after its entry, read again, still gives that number: no two disks have the same number
// at a time (a sequence number is never given again while the system runs, a device number
// belongs to one disk), so the answer is the walk's own; otherwise /sys/block is walked anew.
// Without it every open of a drive walked all of /sys/block, and listing the drives of a
// machine with many loop devices took a walk per drive.
class KernelNameMemo {
public:
    std::optional<std::string> Find(int driveNumber)
    {
        std::lock_guard lock(m_mutex);
        if (const auto known = m_names.find(driveNumber); known != m_names.end()) {
            if (DriveNumberForKernelName(known->second) == driveNumber)
                return known->second;
        }
        return Walk(driveNumber);
    }

private:
    std::optional<std::string> Walk(int driveNumber)
    {
        m_names.clear();
        DIR* dir = opendir(kSysBlock);
        if (dir == nullptr)
            return std::nullopt;
        std::optional<std::string> found;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::optional<int> number = DriveNumberForKernelName(name);
            if (!number)
                continue;
            m_names[*number] = name;
            if (*number == driveNumber && !found)
                found = name;
        }
        closedir(dir);
        return found;
    }

    std::mutex m_mutex;
    std::unordered_map<int, std::string> m_names;
};

}  // namespace

std::optional<std::string> KernelNameForDrive(int driveNumber)
{
    if (driveNumber < 0)
        return std::nullopt;
    static KernelNameMemo memo;
    return memo.Find(driveNumber);
}

std::optional<std::string> DeviceNodeForDrive(int driveNumber)
{
    const std::optional<std::string> name = KernelNameForDrive(driveNumber);
    if (!name)
        return std::nullopt;
    // The node must be the very disk the kernel lists under that name.
    const std::string node = DeviceNodeOfKernelName(*name);
    struct stat st {};
    if (stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    const std::optional<sysblock::BlockIdentity> identity = sysblock::IdentifyBlockDevice(st.st_rdev);
    if (!identity || !identity->wholeDisk || identity->diskName != *name ||
        identity->driveNumber != driveNumber)
        return std::nullopt;
    return node;
}

std::optional<int> DriveNumberForDeviceNode(const std::string& node)
{
    struct stat st {};
    if (stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    const std::optional<sysblock::BlockIdentity> identity = sysblock::IdentifyBlockDevice(st.st_rdev);
    if (!identity || !identity->wholeDisk)
        return std::nullopt;
    return identity->driveNumber;
}

}  // namespace platform
