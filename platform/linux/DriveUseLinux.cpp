// SPDX-License-Identifier: GPL-3.0-or-later
// What uses a drive and what it is stored on, on Linux: the mount table, exclusive-open and
// BLKROGET probes of the device nodes, and the stacking sysfs shows (holders, slaves, loop
// devices and their backing files).
#include "platform/DriveUse.h"

#include "platform/DrivePaths.h"
#include "platform/linux/MountTable.h"
#include "platform/linux/SysfsRead.h"
#include "platform/linux/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace {

using linux_fd::UniqueFd;

using namespace linux_sysfs;
using namespace linux_mounts;

constexpr const char* kSysClassBlock = "/sys/class/block/";
constexpr const char* kDev = "/dev/";
// Deeper stacks than this are not followed (and a loop in sysfs cannot hang the walk).
constexpr int kMaxStackDepth = 16;
constexpr size_t kMaxStackedDevices = 1024;

// The device node of a kernel block device name; sysfs writes the '/' of "cciss/c0d0" as '!'.
std::string NodeOf(std::string name)
{
    std::replace(name.begin(), name.end(), '!', '/');
    return kDev + name;
}

std::optional<dev_t> DeviceNumberOf(const std::string& name)
{
    const auto text = ReadText(kSysClassBlock + name + "/dev");
    if (!text)
        return std::nullopt;
    unsigned major = 0, minor = 0;
    if (std::sscanf(text->c_str(), "%u:%u", &major, &minor) != 2)
        return std::nullopt;
    return ::makedev(major, minor);
}

// The disk itself and its partitions, by kernel name.
std::vector<std::string> DiskAndPartitions(const std::string& disk)
{
    std::vector<std::string> names{disk};
    for (const std::string& entry : ListDirectory(std::string(kSysBlock) + "/" + disk).value_or(std::vector<std::string>{}))
        if (PathExists(std::string(kSysBlock) + "/" + disk + "/" + entry + "/partition"))
            names.push_back(entry);
    return names;
}

// The names and everything stacked on them (holders at any depth), without repeats.
std::vector<std::string> WithHolders(std::vector<std::string> names)
{
    for (size_t i = 0; i < names.size() && names.size() < kMaxStackedDevices; ++i) {
        for (const std::string& holder : ListDirectory(kSysClassBlock + names[i] + "/holders").value_or(std::vector<std::string>{}))
            if (std::find(names.begin(), names.end(), holder) == names.end())
                names.push_back(holder);
    }
    return names;
}

// Whether the node can be opened exclusively; false when someone else holds it. A node that
// cannot be opened at all counts as free: the job's own open says what is wrong then.
bool HeldByOther(const std::string& name)
{
    const std::string node = NodeOf(name);
    UniqueFd fd(::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    return !fd.Valid() && errno == EBUSY;
}

bool ReadOnly(const std::string& name)
{
    const std::string node = NodeOf(name);
    UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    int readOnly = 0;
    return fd.Valid() && ::ioctl(fd.Get(), BLKROGET, &readOnly) == 0 && readOnly != 0;
}

// The kernel reports a loop device's backing file by device and inode, with the device
// number in its own 32-bit packing.
FileIdentity LoopBackingIdentity(const loop_info64& info)
{
    const uint64_t packed = info.lo_device;
    const auto major = static_cast<unsigned>((packed & 0xfff00) >> 8);
    const auto minor = static_cast<unsigned>((packed & 0xff) | ((packed >> 12) & 0xfff00));
    return {static_cast<uint64_t>(::makedev(major, minor)), info.lo_inode};
}

class StorageWalk {
public:
    // own: the drive's own devices, which are never beneath it.
    StorageWalk(DriveStorage& storage, const std::vector<std::string>& own)
        : m_storage(storage), m_own(own.begin(), own.end())
    {
    }

    void Below(const std::string& name, int depth)
    {
        if (depth > kMaxStackDepth || !m_visited.insert(name).second)
            return;
        // Device-mapper and RAID devices: their slaves.
        for (const std::string& slave : ListDirectory(kSysClassBlock + name + "/slaves").value_or(std::vector<std::string>{}))
            Device(slave, depth);
        // A partition lies on its disk.
        if (PathExists(kSysClassBlock + name + "/partition")) {
            const std::string disk = BaseName(RealPath(kSysClassBlock + name + "/.."));
            if (!disk.empty())
                Device(disk, depth);
        }
        if (PathExists(kSysClassBlock + name + "/loop"))
            Loop(name, depth);
    }

private:
    void Device(const std::string& name, int depth)
    {
        if (m_own.count(name))
            return;
        if (const auto device = DeviceNumberOf(name))
            Add(m_storage.devicesBeneath, static_cast<uint64_t>(*device));
        Below(name, depth + 1);
    }

    void Loop(const std::string& name, int depth)
    {
        const std::string node = NodeOf(name);
        UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        loop_info64 info {};
        if (fd.Valid() && ::ioctl(fd.Get(), LOOP_GET_STATUS64, &info) == 0)
            Add(m_storage.filesBeneath, LoopBackingIdentity(info));
        // A loop device over a block device: follow that device down too.
        const auto backing = ReadText(kSysClassBlock + name + "/loop/backing_file");
        struct stat st {};
        if (!backing || ::stat(backing->c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            return;
        const std::string below = BaseName(RealPath("/sys/dev/block/" + MajorMinor(st.st_rdev)));
        Add(m_storage.devicesBeneath, static_cast<uint64_t>(st.st_rdev));
        if (!below.empty())
            Below(below, depth + 1);
    }

    template <typename T>
    static void Add(std::vector<T>& list, const T& value)
    {
        if (std::find(list.begin(), list.end(), value) == list.end())
            list.push_back(value);
    }

    DriveStorage& m_storage;
    const std::set<std::string> m_own;
    std::set<std::string> m_visited;
};

}  // namespace

std::optional<FileIdentity> IdentityOfFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::vector<std::string> MountPointsOfDrive(int driveNumber)
{
    std::vector<std::string> mountPoints;
    const auto disk = KernelNameForDrive(driveNumber);
    if (!disk)
        return mountPoints;
    std::set<std::string> devices;
    for (const std::string& name : WithHolders(DiskAndPartitions(*disk)))
        if (const auto device = DeviceNumberOf(name))
            devices.insert(MajorMinor(*device));
    for (const MountEntry& mount : ReadMounts()) {
        const auto device = BlockDeviceOfMount(mount);
        if (device && devices.count(*device) &&
            std::find(mountPoints.begin(), mountPoints.end(), mount.mountPoint) == mountPoints.end())
            mountPoints.push_back(mount.mountPoint);
    }
    return mountPoints;
}

DriveUse UseOfDrive(int driveNumber)
{
    DriveUse use;
    const auto disk = KernelNameForDrive(driveNumber);
    if (!disk)
        return use;
    const std::vector<std::string> own = DiskAndPartitions(*disk);
    use.mountPoints = MountPointsOfDrive(driveNumber);
    use.heldByOther = std::any_of(own.begin(), own.end(), HeldByOther);
    use.readOnly = ReadOnly(*disk);
    return use;
}

DriveStorage StorageOfDrive(int driveNumber)
{
    DriveStorage storage;
    const auto disk = KernelNameForDrive(driveNumber);
    if (!disk)
        return storage;
    const std::vector<std::string> own = DiskAndPartitions(*disk);
    StorageWalk walk(storage, own);
    for (const std::string& name : own) {
        if (const auto device = DeviceNumberOf(name))
            storage.devices.push_back(static_cast<uint64_t>(*device));
        walk.Below(name, 0);
    }
    return storage;
}

}  // namespace platform
