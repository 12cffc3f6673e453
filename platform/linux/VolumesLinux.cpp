// SPDX-License-Identifier: GPL-3.0-or-later
// Volume services on Linux: a path's file system is found through /proc/self/mountinfo and
// its block device followed down to the physical disk through sysfs.
#include "platform/Volumes.h"

#include "platform/DrivePaths.h"
#include "platform/linux/MountTable.h"
#include "platform/linux/SysfsRead.h"

#include <blkid/blkid.h>
#include <cerrno>
#include <cstdlib>
#include <map>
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

// Answers where a path lives (file system, mount, free space, physical drives) and leads back from
// a file system's identity to a mount point. Path queries first climb to the nearest ancestor that
// exists, so they also work for a file still to be created. VolumeOfPath turns that ancestor into
// a "major:minor" string, which the drive queries pass on to the physical disks and VolumeIdOfPath
// to a superblock probe. The functions keep no state here between calls. Failure is reported as an
// empty result, a VolumeError or -1.
constexpr const char* kUuidTag = "UUID";
// FAT keeps a file's length in 32 bits.
constexpr int64_t kFatMaxFileBytes = 0xFFFFFFFFLL;

// The path itself, or for a file not created yet the nearest folder above it that exists.
std::optional<std::string> ExistingAncestor(const std::string& path)
{
    // With only /data present, "/data/new/x.img" is tried, then "/data/new", then "/data", which
    // is returned. A bare name such as "x.img" falls back to ".".
    std::string current = path.empty() ? "." : path;
    for (;;) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0)
            return current;
        // Only a missing component justifies climbing. Another error, such as a denied search
        // permission, says nothing about whether the path exists, so the search stops.
        if (errno != ENOENT && errno != ENOTDIR)
            return std::nullopt;
        // Without this, "/a/b/" would be cut to "/a/b", the same folder again, rather than to its
        // parent.
        while (current.size() > 1 && current.back() == '/')
            current.pop_back();
        const auto slash = current.rfind('/');
        // "/" and "." have no parent to try; going on would yield the same name again and never
        // end.
        if (current == "/" || current == ".")
            return std::nullopt;
        current = slash == std::string::npos ? "." : slash == 0 ? "/" : current.substr(0, slash);
    }
}

// blockDevice is filled only when error is None, for example "8:1".
struct PathVolume {
    VolumeError error = VolumeError::None;
    std::string blockDevice;  // "major:minor" of the file system's device
};

// Matches the device number stat reports against the mount table; the first entry with that number
// decides the answer.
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
        // The mount is known but no block device stands behind it, as with a memory or network
        // file system. That differs from a path that cannot be found at all.
        if (!device)
            return {VolumeError::NotOnDisk, {}};
        return {VolumeError::None, *device};
    }
    // No mount entry carried this number. A non-zero major still names a real block device, while
    // Linux gives major 0 to file systems without a device number of their own, which cannot be
    // followed further.
    if (::major(info.st_dev) != 0)
        return {VolumeError::None, MajorMinor(info.st_dev)};
    return {VolumeError::VolumeNotFound, {}};
}

// Looks up the device's name in its uevent file, which holds one KEY=value pair per line:
// "DEVNAME=sda1" gives "/dev/sda1".
std::optional<std::string> DeviceNode(const std::string& majorMinor)
{
    const auto uevent = ReadBytes("/sys/dev/block/" + majorMinor + "/uevent");
    if (!uevent)
        return std::nullopt;
    constexpr std::string_view kKey = "DEVNAME=";
    size_t begin = 0;
    while (begin < uevent->size()) {
        size_t end = uevent->find('\n', begin);
        // The last line may lack a newline; it then runs to the end of the text.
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
    // Only the UUID is requested. The safe probe returns 0 only for one unambiguous result, so a
    // device with conflicting signatures gets no UUID, just like one with none.
    if (blkid_probe_enable_superblocks(probe, 1) == 0 &&
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID) == 0 &&
        blkid_do_safeprobe(probe) == 0 &&
        blkid_probe_lookup_value(probe, kUuidTag, &value, &length) == 0 && value && *value)
        uuid = std::string(value);
    // The looked-up value belongs to the probe, so it has to be copied into uuid before this call.
    blkid_free_probe(probe);
    return uuid;
}

constexpr std::string_view kUuidIdentity = "UUID=";
constexpr std::string_view kDeviceIdentity = "DEVICE=";

// Falls back to the device number, as in "DEVICE=8:1", when no UUID can be read. Such an identity
// holds only as long as the kernel keeps that number for the device.
std::string IdentityOfDevice(const std::string& majorMinor)
{
    if (const auto uuid = FileSystemUuid(majorMinor))
        return std::string(kUuidIdentity) + *uuid;
    return std::string(kDeviceIdentity) + majorMinor;
}

// `path` with "." and ".." resolved and symbolic links followed, as far as it exists; the
// part that does not exist yet is appended as it stands.
std::optional<std::string> ResolvedPath(const std::string& path)
{
    const auto existing = ExistingAncestor(path);
    if (!existing)
        return std::nullopt;
    char* resolved = ::realpath(existing->c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string result(resolved);
    // With a null buffer realpath allocates the result with malloc, so it is released with free.
    std::free(resolved);
    // If /lnk points to /data and "/lnk/new/x" does not exist below it, "/lnk" resolves to "/data"
    // and the rest "/new/x" is appended, giving "/data/new/x".
    if (path.size() > existing->size() && path.compare(0, existing->size(), *existing) == 0) {
        std::string rest = path.substr(existing->size());
        // The ancestor can end in a slash itself: "/data//x" stops at "/data/" and leaves "x",
        // which needs its separator back.
        if (!rest.starts_with('/'))
            rest.insert(rest.begin(), '/');
        result += rest;
    }
    return result;
}

// Whether `path` lies at or below the folder `folder`.
bool IsUnder(const std::string& path, const std::string& folder)
{
    // The general test below would look for a slash after the root's own and so reject "/home".
    if (folder == "/")
        return path.starts_with('/');
    // The character after the prefix must be a separator, otherwise "/data2" would count as lying
    // under "/data".
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Whether the block device ("major:minor") lies (also) on the disk with that drive number.
bool DeviceIsOnDrive(const std::string& device, int driveNumber)
{
    // A device can span several disks, as a RAID does, and matches the number of each one. A disk
    // without a number compares unequal to any drive.
    for (const std::string& disk : PhysicalDisksOf(device)) {
        if (DriveNumberForKernelName(disk) == driveNumber)
            return true;
    }
    return false;
}

// Joins with one slash between the parts: "/@home" and "/u" give "/@home/u", while a folder of "/"
// adds nothing.
std::string JoinPath(const std::string& folder, const std::string& rest)
{
    if (rest.empty() || rest == "/")
        return folder.empty() ? "/" : folder;
    if (folder.empty() || folder == "/")
        return rest.starts_with('/') ? rest : "/" + rest;
    return folder + (rest.starts_with('/') ? rest : "/" + rest);
}

}  // namespace

std::optional<FileSystemPlace> PlaceOfPath(const std::string& path)
{
    const auto resolved = ResolvedPath(path);
    const auto existing = ExistingAncestor(path);
    struct stat info {};
    if (!resolved || !existing || ::stat(existing->c_str(), &info) != 0)
        return std::nullopt;
    // The mount that holds the path: the deepest one of its device above it.
    const MountEntry* holder = nullptr;
    // Kept in a local because holder points into it until the function returns.
    const std::vector<MountEntry> mounts = ReadMounts();
    std::optional<std::string> device;
    for (const MountEntry& mount : mounts) {
        const auto mountDevice = BlockDeviceOfMount(mount);
        if (!mountDevice || !IsUnder(*resolved, mount.mountPoint))
            continue;
        // The path prefix alone is not enough: another file system mounted at a matching folder
        // must not be taken for the one stat saw.
        if (::makedev(mount.major, mount.minor) != info.st_dev)
            continue;
        // The longest mount point wins. On equal length the later entry replaces the earlier one.
        if (!holder || mount.mountPoint.size() >= holder->mountPoint.size()) {
            holder = &mount;
            device = mountDevice;
        }
    }
    if (!holder)
        return std::nullopt;
    // Translates to a path inside the file system: with root "/@home" mounted at "/home",
    // "/home/u/a.img" leaves "/u/a.img" and becomes "/@home/u/a.img".
    const std::string rest = holder->mountPoint == "/" ? *resolved : resolved->substr(holder->mountPoint.size());
    return FileSystemPlace{IdentityOfDevice(*device), holder->mountPoint, JoinPath(holder->root, rest)};
}

// The reverse of PlaceOfPath's identity. A negative onDrive accepts any drive; otherwise the
// device must also lie on that one, which tells apart copies sharing a UUID.
std::optional<FileSystemMount> MountOfFileSystem(const std::string& identity, int onDrive)
{
    const bool byUuid = identity.starts_with(kUuidIdentity);
    if (!byUuid && !identity.starts_with(kDeviceIdentity))
        return std::nullopt;
    std::optional<FileSystemMount> found;
    std::map<std::string, bool> matches;  // per device, probed once
    for (const MountEntry& mount : ReadMounts()) {
        const auto device = BlockDeviceOfMount(mount);
        if (!device)
            continue;
        auto match = matches.find(*device);
        // The drive test comes first, so devices on other drives are not probed for a UUID.
        if (match == matches.end())
            match = matches.emplace(*device, (onDrive < 0 || DeviceIsOnDrive(*device, onDrive)) &&
                                                 (byUuid ? IdentityOfDevice(*device) == identity
                                                         : std::string(kDeviceIdentity) + *device == identity))
                        .first;
        if (!match->second)
            continue;
        // A mount of the whole tree reaches every path of the file system and ends the search; a
        // mount of a subfolder is kept only as second choice, the first one found winning.
        if (mount.root == "/")
            return FileSystemMount{mount.mountPoint, mount.root};
        if (!found)
            found = FileSystemMount{mount.mountPoint, mount.root};
    }
    return found;
}

// A file system mounted in several places contributes each of its mount points.
std::vector<std::string> MountPointsOnDrive(int driveNumber)
{
    std::vector<std::string> mountPoints;
    std::map<std::string, bool> onDrive;  // per device
    for (const MountEntry& mount : ReadMounts()) {
        const auto device = BlockDeviceOfMount(mount);
        if (!device)
            continue;
        auto known = onDrive.find(*device);
        if (known == onDrive.end())
            known = onDrive.emplace(*device, DeviceIsOnDrive(*device, driveNumber)).first;
        if (known->second)
            mountPoints.push_back(mount.mountPoint);
    }
    return mountPoints;
}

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
        // -1 marks the first slot as still free: disks numbered 0 and 1 give driveNumber 0 and
        // otherDriveNumbers {1}.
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
    // f_bavail leaves out blocks reserved for root, and its unit is f_frsize: 1000 blocks of 4096
    // bytes give 4,096,000.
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
    // pathconf returns -1 both for no limit and for an error; the field then keeps its default.
    if (const long nameMax = ::pathconf(existing->c_str(), _PC_NAME_MAX); nameMax > 0)
        result.maxNameBytes = nameMax;
    if (const long pathMax = ::pathconf(existing->c_str(), _PC_PATH_MAX); pathMax > 0)
        result.maxPathBytes = pathMax;
    // Without a matching mount entry the type, mount point and source keep their defaults, and the
    // sizes are still returned.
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

// Gives just the first disk when the root file system spans several; SystemDriveNumbers lists them
// all.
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

// Returns the bare UUID, without the "UUID=" prefix that IdentityOfDevice adds. MountPointOfVolume
// expects this form.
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
        // insert reports false for a device already seen, so each is probed once however often it
        // is mounted.
        if (!device || !probed.insert(*device).second)
            continue;
        // A device without a UUID yields an empty optional, which is unequal to any volumeId.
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
        // Reached when no mount shows the whole tree; the first mount of a part of it has to do.
        return mountPoint;
    }
    return std::nullopt;
}

}  // namespace platform
