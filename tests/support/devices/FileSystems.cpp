// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/devices/FileSystems.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <linux/blkpg.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Makes scratch file systems for tests on Linux by running the mkfs tools and calling mount and
// ioctl directly. An image from ImageWithOnePartition goes on a loop device, FirstPartition finds
// or adds the node of its partition, and MountedFileSystem formats and mounts that node. Failed
// system calls become exceptions that carry the errno text, while the destructors only print to
// cerr. Unmounting is shared and patient, because a mount can stay busy for a moment after its
// last use.
extern char** environ;

namespace mwtest {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kFirstPartitionSector = 2048;
constexpr size_t kPartitionTableOffset = 446;
constexpr unsigned char kLinuxPartitionType = 0x83;

// Reads errno, so call it before anything else that can change errno.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void PutLittleEndian32(mwtest::Bytes& bytes, size_t offset, uint32_t value)
{
    // Byte i takes the bits from 8 * i up: 2048 (0x800) is stored as 00 08 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Runs a tool quietly and returns its exit status.
int RunQuietly(std::vector<std::string> argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers lead into argv, which is this function's own copy, so they stay valid until the
    // tool has been started.
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error instead of setting errno. 127 is also what a shell reports
    // for a command it cannot find.
    if (spawned != 0)
        return 127;
    int status = 0;
    // A signal can interrupt the wait; giving up then would lose the exit status and leave a
    // zombie.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A tool killed by a signal has no exit status; -1 keeps it from looking like success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitForNode(const std::string& node, int attempts)
{
    // Polls 25 ms apart: 20 attempts last about half a second, 200 about five seconds.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        struct stat info {};
        if (stat(node.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
            return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

bool UnmountWithRetries(const std::string& path)
{
    // Something may still look at a fresh file system for a moment.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // EINVAL means that nothing is mounted there and ENOENT that the path is gone, so there is
        // nothing left to undo. Other errors such as EBUSY are tried again for about five seconds.
        if (umount2(path.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    // Last resort: the mount leaves the folder tree at once, and the kernel finishes the unmount
    // when its last user is done.
    return umount2(path.c_str(), MNT_DETACH) == 0;
}

}  // namespace

mwtest::Bytes ImageWithOnePartition(uint64_t size)
{
    // The size must exceed 1 MiB (2048 sectors of 512 bytes), as the partition length is an
    // unsigned difference. A 16 MiB image has 32768 sectors, which leaves 30720 for the partition.
    mwtest::Bytes image(size, 0);
    const uint32_t sectors = static_cast<uint32_t>(size / kSectorBytes);
    const size_t entry = kPartitionTableOffset;
    image[entry + 4] = kLinuxPartitionType;
    PutLittleEndian32(image, entry + 8, kFirstPartitionSector);
    PutLittleEndian32(image, entry + 12, sectors - kFirstPartitionSector);
    // Without this signature at the end of the first sector the partition table is not recognised.
    image[510] = 0x55;
    image[511] = 0xAA;
    return image;
}

std::string FirstPartition(const std::string& loopNode, uint64_t diskBytes)
{
    const std::string node = loopNode + "p1";
    if (WaitForNode(node, 20))
        return node;
    const int fd = open(loopNode.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("open " + loopNode);
    blkpg_partition partition {};
    // BLKPG counts in bytes, not sectors: the start is 2048 * 512 = 1048576.
    partition.start = static_cast<long long>(kFirstPartitionSector) * kSectorBytes;
    partition.length = static_cast<long long>(diskBytes) - partition.start;
    partition.pno = 1;
    blkpg_ioctl_arg request {};
    request.op = BLKPG_ADD_PARTITION;
    request.datalen = sizeof partition;
    request.data = &partition;
    const int added = ioctl(fd, BLKPG, &request);
    // close may overwrite errno, and the check below needs the error of the ioctl.
    const int error = errno;
    close(fd);
    errno = error;
    // EBUSY means that a partition already occupies the place, so the wait below decides whether
    // its node turns up.
    if (added != 0 && errno != EBUSY)
        Fail("adding partition 1 to " + loopNode);
    if (!WaitForNode(node, 200))
        throw std::runtime_error(node + " did not appear");
    return node;
}

MountedFileSystem::MountedFileSystem(const std::string& node, const std::string& parent, const std::string& type)
    : m_path(parent + "/mnt"), m_node(node), m_type(type)
{
    // mkfs destroys what the node holds, so this check must stay ahead of it. rfind from position
    // 0 tests only the start of the name.
    if (node.rfind("/dev/loop", 0) != 0)
        throw std::runtime_error("refusing to format " + node + ": not a loop device");
    const std::vector<std::string> mkfs = type == "ext4" ? std::vector<std::string>{"mkfs.ext4", "-q", "-F", node}
                                                         : std::vector<std::string>{"mkfs." + type, node};
    if (RunQuietly(mkfs) != 0)
        throw std::runtime_error("mkfs." + type + " " + node + " failed");
    if (mkdir(m_path.c_str(), 0700) != 0)
        Fail("mkdir " + m_path);
    if (mount(node.c_str(), m_path.c_str(), type.c_str(), 0, nullptr) != 0)
        Fail("mount " + node);
    m_mounted = true;
}

MountedFileSystem::~MountedFileSystem()
{
    if (m_mounted && !UnmountWithRetries(m_path))
        std::cerr << "MountedFileSystem: cannot unmount " << m_path << "\n";
}

void MountedFileSystem::Unmount()
{
    // Does nothing when already unmounted, so a second call does no harm.
    if (m_mounted && !UnmountWithRetries(m_path))
        Fail("umount " + m_path);
    m_mounted = false;
}

void MountedFileSystem::Remount()
{
    // If the mount below fails, m_mounted stays false and the destructor leaves the path alone.
    Unmount();
    if (mount(m_node.c_str(), m_path.c_str(), m_type.c_str(), 0, nullptr) != 0)
        Fail("mount " + m_node);
    m_mounted = true;
}

// m_path is built from m_dir, so m_dir must stay declared first.
MountedTmpfs::MountedTmpfs(const std::string& size) : m_path(m_dir.File("tmpfs"))
{
    if (mkdir(m_path.c_str(), 0700) != 0)
        Fail("mkdir " + m_path);
    if (mount("mw-inventory-test", m_path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
        Fail("mount tmpfs");
}

MountedTmpfs::~MountedTmpfs()
{
    // Runs before m_dir is destroyed, so the folder is no longer a mount point by then.
    if (!UnmountWithRetries(m_path))
        std::cerr << "MountedTmpfs: cannot unmount " << m_path << "\n";
}

std::string Ext4Uuid(const std::string& node)
{
    constexpr size_t kSuperblockOffset = 1024;
    constexpr size_t kUuidOffset = 0x68;
    // The UUID lies at bytes 1128 to 1143 (1024 + 0x68 onwards), well within the 4096 requested.
    const mwtest::Bytes start = mwtest::ReadAll(node, 4096);
    std::string uuid;
    for (size_t i = 0; i < 16; ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        const unsigned char byte = start[kSuperblockOffset + kUuidOffset + i];
        if (i == 4 || i == 6 || i == 8 || i == 10)
            uuid += '-';
        uuid += kHex[byte >> 4];
        uuid += kHex[byte & 0x0F];
    }
    return uuid;
}

}  // namespace mwtest
