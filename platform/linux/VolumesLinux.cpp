// Volume services on Linux: a path's file system is found through /proc/self/mountinfo and
// its block device followed down to the physical disk through sysfs.
#include "platform/Volumes.h"

#include "platform/DrivePaths.h"
#include "platform/linux/MountTable.h"
#include "platform/linux/SysfsRead.h"

#include <blkid/blkid.h>
#include <cerrno>
#include <linux/magic.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using namespace linux_sysfs;
using namespace linux_mounts;

constexpr const char* kUuidTag = "UUID";
// FAT keeps a file's length in 32 bits.
constexpr int64_t kFatMaxFileBytes = 0xFFFFFFFFLL;

// The path itself, or for a file not created yet the nearest folder above it that exists.
std::optional<std::string> ExistingAncestor(const std::string& path)
{
    std::string current = path.empty() ? "." : path;
    for (;;) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0)
            return current;
        if (errno != ENOENT && errno != ENOTDIR)
            return std::nullopt;
        while (current.size() > 1 && current.back() == '/')
            current.pop_back();
        const auto slash = current.rfind('/');
        if (current == "/" || current == ".")
            return std::nullopt;
        current = slash == std::string::npos ? "." : slash == 0 ? "/" : current.substr(0, slash);
    }
}

struct PathVolume {
    VolumeError error = VolumeError::None;
    std::string blockDevice;  // "major:minor" of the file system's device
};

PathVolume VolumeOfPath(const std::string& path)
{
    const auto existing = ExistingAncestor(path);
    struct stat info {};
    if (!existing || ::stat(existing->c_str(), &info) != 0)
        return {VolumeError::VolumeNotFound, {}};
    for (const MountEntry& mount : ReadMounts()) {
        if (::makedev(mount.major, mount.minor) != info.st_dev)
            continue;
        const auto device = BlockDeviceOfMount(mount);
        if (!device)
            return {VolumeError::NotOnDisk, {}};
        return {VolumeError::None, *device};
    }
    if (::major(info.st_dev) != 0)
        return {VolumeError::None, MajorMinor(info.st_dev)};
    return {VolumeError::VolumeNotFound, {}};
}

std::optional<std::string> DeviceNode(const std::string& majorMinor)
{
    const auto uevent = ReadBytes("/sys/dev/block/" + majorMinor + "/uevent");
    if (!uevent)
        return std::nullopt;
    constexpr std::string_view kKey = "DEVNAME=";
    size_t begin = 0;
    while (begin < uevent->size()) {
        size_t end = uevent->find('\n', begin);
        if (end == std::string::npos)
            end = uevent->size();
        const std::string_view line(uevent->data() + begin, end - begin);
        if (line.starts_with(kKey))
            return "/dev/" + std::string(line.substr(kKey.size()));
        begin = end + 1;
    }
    return std::nullopt;
}

// The UUID of the file system on a block device, read from its superblock.
std::optional<std::string> FileSystemUuid(const std::string& majorMinor)
{
    const auto node = DeviceNode(majorMinor);
    if (!node)
        return std::nullopt;
    blkid_probe probe = blkid_new_probe_from_filename(node->c_str());
    if (!probe)
        return std::nullopt;
    std::optional<std::string> uuid;
    const char* value = nullptr;
    size_t length = 0;
    if (blkid_probe_enable_superblocks(probe, 1) == 0 &&
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID) == 0 &&
        blkid_do_safeprobe(probe) == 0 &&
        blkid_probe_lookup_value(probe, kUuidTag, &value, &length) == 0 && value && *value)
        uuid = std::string(value);
    blkid_free_probe(probe);
    return uuid;
}

}  // namespace

DiskOfPath DriveNumberOfPath(const std::string& path)
{
    const PathVolume volume = VolumeOfPath(path);
    if (volume.error != VolumeError::None)
        return {volume.error, -1, {}};
    const auto disks = PhysicalDisksOf(volume.blockDevice);
    if (disks.empty())
        return {VolumeError::NotOnDisk, -1, {}};
    DiskOfPath result{VolumeError::None, -1, {}};
    for (const std::string& disk : disks) {
        const auto driveNumber = DriveNumberForKernelName(disk);
        if (!driveNumber)
            return {VolumeError::NotOnDisk, -1, {}};  // a disk that cannot be named cannot be guarded
        if (result.driveNumber < 0)
            result.driveNumber = *driveNumber;
        else
            result.otherDriveNumbers.push_back(*driveNumber);
    }
    return result;
}

std::optional<int64_t> FreeBytesOfPath(const std::string& path)
{
    const auto existing = ExistingAncestor(path);
    struct statvfs info {};
    if (!existing || ::statvfs(existing->c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

std::optional<FileSystemInfo> FileSystemOfPath(const std::string& path)
{
    const auto existing = ExistingAncestor(path);
    struct stat info {};
    struct statfs fileSystem {};
    struct statvfs space {};
    if (!existing || ::stat(existing->c_str(), &info) != 0 || ::statfs(existing->c_str(), &fileSystem) != 0 ||
        ::statvfs(existing->c_str(), &space) != 0)
        return std::nullopt;
    FileSystemInfo result;
    result.totalBytes = static_cast<int64_t>(space.f_blocks) * static_cast<int64_t>(space.f_frsize);
    result.freeBytes = static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
    if (fileSystem.f_type == MSDOS_SUPER_MAGIC)
        result.maxFileBytes = kFatMaxFileBytes;
    if (const long nameMax = ::pathconf(existing->c_str(), _PC_NAME_MAX); nameMax > 0)
        result.maxNameBytes = nameMax;
    if (const long pathMax = ::pathconf(existing->c_str(), _PC_PATH_MAX); pathMax > 0)
        result.maxPathBytes = pathMax;
    for (const MountEntry& mount : ReadMounts()) {
        if (::makedev(mount.major, mount.minor) != info.st_dev)
            continue;
        result.type = mount.type;
        result.mountPoint = mount.mountPoint;
        result.source = mount.source;
        break;
    }
    return result;
}

int SystemDriveNumber()
{
    const DiskOfPath root = DriveNumberOfPath("/");
    return root.error == VolumeError::None ? root.driveNumber : -1;
}

std::vector<int> SystemDriveNumbers()
{
    DiskOfPath root = DriveNumberOfPath("/");
    if (root.error != VolumeError::None)
        return {};
    std::vector<int> drives{root.driveNumber};
    drives.insert(drives.end(), root.otherDriveNumbers.begin(), root.otherDriveNumbers.end());
    return drives;
}

std::optional<std::string> VolumeIdOfPath(const std::string& path)
{
    const PathVolume volume = VolumeOfPath(path);
    if (volume.error != VolumeError::None)
        return std::nullopt;
    return FileSystemUuid(volume.blockDevice);
}

std::optional<std::string> MountPointOfVolume(const std::string& volumeId)
{
    if (volumeId.empty())
        return std::nullopt;
    const std::vector<MountEntry> mounts = ReadMounts();
    std::set<std::string> probed;
    for (const MountEntry& mount : mounts) {
        const auto device = BlockDeviceOfMount(mount);
        if (!device || !probed.insert(*device).second)
            continue;
        if (FileSystemUuid(*device) != volumeId)
            continue;
        // A file system mounted several times: prefer the mount of its whole tree.
        std::optional<std::string> mountPoint;
        for (const MountEntry& other : mounts) {
            if (BlockDeviceOfMount(other) != device)
                continue;
            if (other.root == "/")
                return other.mountPoint;
            if (!mountPoint)
                mountPoint = other.mountPoint;
        }
        return mountPoint;
    }
    return std::nullopt;
}

}  // namespace platform
