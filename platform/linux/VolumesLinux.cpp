// Volume services on Linux: a path's file system is found through /proc/self/mountinfo and
// its block device followed down to the physical disk through sysfs.
#include "platform/Volumes.h"

#include "platform/DrivePaths.h"
#include "platform/linux/SysfsRead.h"

#include <blkid/blkid.h>
#include <cerrno>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <vector>

namespace platform {
namespace {

using namespace linux_sysfs;

constexpr const char* kMountInfo = "/proc/self/mountinfo";
constexpr const char* kUuidTag = "UUID";

struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the directory of the file system mounted here
    std::string mountPoint;
    std::string source;      // "/dev/sda1", "tmpfs", "server:/share", ...
};

// Undoes mountinfo's octal escapes ("\040" for a blank).
std::string Unescape(std::string_view text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                result += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t begin = 0;
    while (begin < line.size()) {
        size_t end = line.find(' ', begin);
        if (end == std::string_view::npos)
            end = line.size();
        if (end > begin)
            fields.push_back(line.substr(begin, end - begin));
        begin = end + 1;
    }
    return fields;
}

std::optional<MountEntry> ParseMountLine(std::string_view line)
{
    // id parent major:minor root mount-point options [optional...] - type source options
    const auto fields = Fields(line);
    if (fields.size() < 7)
        return std::nullopt;
    MountEntry entry;
    const std::string_view device = fields[2];
    const auto colon = device.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    try {
        entry.major = static_cast<unsigned>(std::stoul(std::string(device.substr(0, colon))));
        entry.minor = static_cast<unsigned>(std::stoul(std::string(device.substr(colon + 1))));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    entry.root = Unescape(fields[3]);
    entry.mountPoint = Unescape(fields[4]);
    for (size_t i = 6; i + 2 < fields.size(); ++i) {
        if (fields[i] == "-") {
            entry.source = Unescape(fields[i + 2]);
            return entry;
        }
    }
    return std::nullopt;
}

std::vector<MountEntry> ReadMounts()
{
    std::vector<MountEntry> mounts;
    const auto text = ReadBytes(kMountInfo);
    if (!text)
        return mounts;
    size_t begin = 0;
    while (begin < text->size()) {
        size_t end = text->find('\n', begin);
        if (end == std::string::npos)
            end = text->size();
        if (auto entry = ParseMountLine(std::string_view(*text).substr(begin, end - begin)))
            mounts.push_back(std::move(*entry));
        begin = end + 1;
    }
    return mounts;
}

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

std::string MajorMinor(dev_t device)
{
    return std::to_string(::major(device)) + ":" + std::to_string(::minor(device));
}

// The block device a mount's file system lives on; nullopt for tmpfs, network shares and
// the like. File systems with anonymous device numbers (btrfs) name their device as source.
std::optional<std::string> BlockDeviceOfMount(const MountEntry& mount)
{
    if (mount.major != 0)
        return std::to_string(mount.major) + ":" + std::to_string(mount.minor);
    struct stat info {};
    if (!mount.source.starts_with('/') || ::stat(mount.source.c_str(), &info) != 0 ||
        !S_ISBLK(info.st_mode))
        return std::nullopt;
    return MajorMinor(info.st_rdev);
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
