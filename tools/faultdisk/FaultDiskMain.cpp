// SPDX-License-Identifier: GPL-3.0-or-later
// mw-faultdisk: a FUSE file system holding one disk file backed by a real file, whose chosen
// sectors fail and which can be "unplugged". The real-device tests attach a loop device
// (losetup --direct-io=on) over the disk file, so the engine sees a block device that fails
// exactly like a worn or vanishing disk.
//
//   mw-faultdisk --backing FILE [--sector-size N] MOUNTPOINT
//
// Runs in the foreground, single-threaded, until SIGTERM/SIGINT or an unmount. The mount holds:
//   disk     the backing file (its size must be a multiple of the sector size). Every request
//            is passed straight through (direct I/O, nothing cached), so a loop device in
//            direct-I/O mode sends each of its requests here unchanged.
//   control  write command lines to change the faults, read it to see the state and counters.
//
// Control commands (one per line; a write with an unknown line fails with EINVAL):
//   bad FIRST [COUNT]       reads touching sectors FIRST..FIRST+COUNT-1 fail with EIO
//   badwrite FIRST [COUNT]  writes touching those sectors fail with EIO
//   corrupt FIRST [COUNT]   reads of those sectors succeed but return their first byte inverted
//   good FIRST [COUNT]      those sectors read and write again, and read true
//   clear                   every sector reads and writes again
//   unplug                  every open, read, write and fsync of disk fails with ENODEV
//   replug                  back to normal (the fault lists are kept)
// Reading control gives lines "sector-size N", "size N", "unplugged 0|1", "bad LIST",
// "badwrite LIST", "corrupt LIST", "reads N", "failed-reads N", "writes N",
// "failed-writes N"; a LIST is blank-separated sector numbers and inclusive ranges "a-b". A read or write request that
// touches a faulty sector fails as a whole, as a disk request does.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/faultdisk/FaultState.h"

namespace {

constexpr const char* kDiskPath = "/disk";
constexpr const char* kControlPath = "/control";

struct Disk {
    int backingFd = -1;
    uint64_t size = 0;
    faultdisk::FaultState state;
};

Disk& TheDisk()
{
    return *static_cast<Disk*>(fuse_get_context()->private_data);
}

enum class Node { Root, Disk, Control, None };

Node NodeOf(const char* path)
{
    const std::string_view name(path);
    if (name == "/")
        return Node::Root;
    if (name == kDiskPath)
        return Node::Disk;
    if (name == kControlPath)
        return Node::Control;
    return Node::None;
}

void* Init(fuse_conn_info*, fuse_config* config)
{
    // Nothing may be cached: a fault switched on must hit the very next request.
    config->direct_io = 1;
    config->kernel_cache = 0;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    switch (NodeOf(path)) {
    case Node::Root:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    case Node::Disk:
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(TheDisk().size);
        return 0;
    case Node::Control:
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        return 0;
    case Node::None:
        break;
    }
    return -ENOENT;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags)
{
    if (NodeOf(path) != Node::Root)
        return -ENOTDIR;
    for (const char* name : {".", "..", kDiskPath + 1, kControlPath + 1})
        fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* path, fuse_file_info* fi)
{
    const Node node = NodeOf(path);
    if (node == Node::None)
        return -ENOENT;
    if (node == Node::Root)
        return -EISDIR;
    if (node == Node::Disk) {
        if (const int error = TheDisk().state.OtherError())
            return -error;
    }
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int Truncate(const char* path, off_t, fuse_file_info*)
{
    // `echo cmd > control` truncates first; the disk keeps its size like a real disk.
    switch (NodeOf(path)) {
    case Node::Control:
        return 0;
    case Node::Disk:
        return -EPERM;
    default:
        return -ENOENT;
    }
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    Disk& disk = TheDisk();
    const Node node = NodeOf(path);
    if (node == Node::Control) {
        const std::string text = disk.state.Text();
        if (static_cast<uint64_t>(offset) >= text.size())
            return 0;
        const size_t count = std::min(size, text.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, text.data() + offset, count);
        return static_cast<int>(count);
    }
    if (node != Node::Disk)
        return -ENOENT;
    const int error = disk.state.ReadError(static_cast<uint64_t>(offset), size);
    // The disk answers one request at a time (single-threaded), so a delay holds up the next.
    if (const uint64_t delay = disk.state.ReadDelayMs(static_cast<uint64_t>(offset), size, error != 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (error != 0)
        return -error;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(disk.backingFd, buffer + done, size - done,
                                offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (n == 0)
            break;  // end of the disk
        done += static_cast<size_t>(n);
    }
    disk.state.CorruptRead(static_cast<uint64_t>(offset), reinterpret_cast<unsigned char*>(buffer), done);
    return static_cast<int>(done);
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    Disk& disk = TheDisk();
    const Node node = NodeOf(path);
    if (node == Node::Control)
        return disk.state.Apply(std::string_view(buffer, size)) ? static_cast<int>(size) : -EINVAL;
    if (node != Node::Disk)
        return -ENOENT;
    if (const int error = disk.state.WriteError(static_cast<uint64_t>(offset), size))
        return -error;
    if (static_cast<uint64_t>(offset) >= disk.size)
        return -ENOSPC;
    // A disk does not grow: a write running past the end stops there.
    size = std::min<uint64_t>(size, disk.size - static_cast<uint64_t>(offset));
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(disk.backingFd, buffer + done, size - done,
                                 offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

int Fsync(const char* path, int, fuse_file_info*)
{
    Disk& disk = TheDisk();
    if (NodeOf(path) != Node::Disk)
        return 0;
    if (const int error = disk.state.OtherError())
        return -error;
    return fdatasync(disk.backingFd) == 0 ? 0 : -errno;
}

fuse_operations Operations()
{
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.truncate = Truncate;
    ops.read = Read;
    ops.write = Write;
    ops.fsync = Fsync;
    return ops;
}

[[noreturn]] void Usage(const char* message)
{
    std::fprintf(stderr, "mw-faultdisk: %s\n"
                         "usage: mw-faultdisk --backing FILE [--sector-size N] MOUNTPOINT\n",
                 message);
    std::exit(2);
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string backing;
    unsigned long sectorSize = 512;
    std::string mountPoint;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--backing" && i + 1 < argc)
            backing = argv[++i];
        else if (arg == "--sector-size" && i + 1 < argc) {
            char* end = nullptr;
            sectorSize = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || sectorSize < 512 || sectorSize > 65536 ||
                (sectorSize & (sectorSize - 1)) != 0)
                Usage("the sector size must be a power of two from 512 to 65536");
        } else if (!arg.empty() && arg[0] != '-' && mountPoint.empty())
            mountPoint = argv[i];
        else
            Usage("unknown argument");
    }
    if (backing.empty() || mountPoint.empty())
        Usage("a backing file and a mount point are needed");

    const int fd = open(backing.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror(("mw-faultdisk: " + backing).c_str());
        return 1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) % sectorSize != 0) {
        close(fd);
        Usage("the backing file must be a regular file of whole sectors");
    }

    Disk disk{fd, static_cast<uint64_t>(st.st_size),
              faultdisk::FaultState(static_cast<uint32_t>(sectorSize),
                                    static_cast<uint64_t>(st.st_size))};
    const fuse_operations ops = Operations();
    // Foreground and single-threaded: requests are served one after another, so the fault
    // state needs no lock.
    std::vector<std::string> fuseArgs = {argv[0], mountPoint, "-f", "-s", "-o",
                                         "fsname=mw-faultdisk,subtype=mwfaultdisk"};
    std::vector<char*> fuseArgv;
    for (std::string& a : fuseArgs)
        fuseArgv.push_back(a.data());
    fuseArgv.push_back(nullptr);
    const int result = fuse_main(static_cast<int>(fuseArgs.size()), fuseArgv.data(), &ops, &disk);
    close(fd);
    return result;
}
