// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/SysBlock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/DrivePaths.h"

namespace platform::sysblock {

namespace {

// Maps a block device number to the whole disk that holds it, working from sysfs.
// IdentifyBlockDevice resolves the device's link, tells from the folder it lands in whether this
// is a disk or a partition, and looks up the drive number last. StillPresent repeats that walk and
// compares the outcome with an earlier one. Nothing is cached, so every call reflects what the
// kernel shows at that moment.
std::string DeviceNumberText(dev_t device)
{
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsDiskNamed(const std::string& name, dev_t device)
{
    // /sys/block lists whole disks only, so for a partition such as sdb1 this read finds nothing
    // and the caller goes on to its partition check.
    const std::optional<std::string> dev = ReadAttribute("/sys/block/" + name + "/dev");
    return dev && *dev == DeviceNumberText(device);
}

}  // namespace

std::optional<std::string> ReadAttribute(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal that interrupts the read is no failure; the read is simply repeated.
            if (errno == EINTR)
                continue;
            close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        // The size limit ends the loop for a file without a line end: with full reads of 256 bytes
        // it stops at 4352.
        if (text.find('\n') != std::string::npos || text.size() > 4096)
            break;
    }
    close(fd);  // read-only sysfs attribute: nothing to lose on close
    const size_t end = text.find('\n');
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

std::optional<BlockIdentity> IdentifyBlockDevice(dev_t device)
{
    char* resolved = realpath(("/sys/dev/block/" + DeviceNumberText(device)).c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    const std::string path(resolved);
    // With a null buffer realpath allocates the result, so it is freed here once copied.
    std::free(resolved);

    BlockIdentity identity;
    identity.device = device;
    const std::string name = BaseName(path);
    if (IsDiskNamed(name, device)) {
        identity.wholeDisk = true;
        identity.diskName = name;
    } else if (ReadAttribute(path + "/partition")) {
        // A partition's sysfs folder lies inside its disk's folder.
        const std::string parent = DirName(path);
        const std::string diskName = BaseName(parent);
        const std::optional<std::string> diskDev = ReadAttribute(parent + "/dev");
        // A missing /sys/block entry yields nullopt, which differs from the value in diskDev, so
        // that case is refused too.
        if (!diskDev || ReadAttribute("/sys/block/" + diskName + "/dev") != diskDev)
            return std::nullopt;
        identity.diskName = diskName;
    } else {
        return std::nullopt;
    }
    identity.driveNumber = DriveNumberForKernelName(identity.diskName);
    return identity;
}

bool StillPresent(const BlockIdentity& identity)
{
    const std::optional<BlockIdentity> now = IdentifyBlockDevice(identity.device);
    return now && now->diskName == identity.diskName && now->driveNumber == identity.driveNumber;
}

bool IsRemovable(const std::string& diskName)
{
    const std::optional<std::string> removable = ReadAttribute("/sys/block/" + diskName + "/removable");
    return removable && *removable == "1";
}

}  // namespace platform::sysblock
