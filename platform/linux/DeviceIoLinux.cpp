// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer on Linux.
//
// Drives are opened with O_DIRECT: through the page cache one unreadable 512-byte sector
// would fail the whole readahead range around it, and a failing write would only surface at
// the final flush. With direct I/O every request reaches the disk as it was made, so only
// the bad sectors themselves fail. Requests on a direct handle must therefore be aligned to
// the disk's logical sector size (buffer address, offset and length); a request that is not
// is refused with EINVAL before it reaches the system.
//
// Image files are read and written with direct I/O too where their file system takes it:
// through the page cache, a copy writes each byte twice (into the cache, then out of it) and
// its flushes wait for the cache to drain. Each file handle then holds a second descriptor of
// the same open file with O_DIRECT (DirectTwin); requests aligned as the file system wants go
// through it, all others (single sectors, blocks of 63 sectors) through the page cache. The
// kernel keeps the two coherent: a direct request first writes back and drops the cached
// pages of its range.
#include "platform/DeviceIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <limits>
#include <algorithm>
#include <string>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/DrivePaths.h"
#include "platform/RegularFile.h"
#include "platform/linux/SysBlock.h"
#include "platform/linux/UniqueFd.h"

namespace platform {

namespace {

using linux_fd::UniqueFd;

// Geometry conventions where a disk reports none of its own.
constexpr uint32_t kDefaultHeads = 255;
constexpr uint32_t kDefaultSectorsPerTrack = 63;
// Media types of the geometry record.
constexpr uint32_t kRemovableMedia = 11;
constexpr uint32_t kFixedMedia = 12;
constexpr mode_t kImageFileMode = 0644;  // the umask still applies
// Requests of this length keep a disk, a loop device and a file system busy with data rather
// than with per-request work, with a few of them in flight; longer ones gain little and cost
// buffer memory. A device whose optimal request is longer (a RAID stripe) gets that, up to
// kLongestRequestBytes.
constexpr size_t kPreferredRequestBytes = size_t{4} << 20;
constexpr size_t kLongestRequestBytes = size_t{16} << 20;
// Direct I/O: a device with a queue (SSD, NVMe, USB with UAS, a loop device, a virtual disk)
// serves several requests at once faster than one after the other. The queue's "rotational"
// flag is no guide: virtual disks report it whatever they are backed by, and gain from depth.
constexpr unsigned kDirectRequestsInFlight = 4;
// A file read through the page cache is kept busy by the kernel's readahead, which reads from
// several threads at once would defeat: they look like random reads to it.
constexpr size_t kCachedRequestBytes = size_t{2} << 20;
constexpr unsigned kCachedRequestsInFlight = 1;
// A file's requests go direct only from this length on, and in whole blocks of its file system:
// a single sector written direct waits for the disk each time (and a part of a file-system
// block is read, patched and written by the file system), where the page cache gathers them.
constexpr size_t kDirectFileMinBytes = size_t{64} << 10;


IoStatus Status(IoError error, int code)
{
    return IoStatus{error, code};
}

OpenResult OpenFailure(IoError error, int code)
{
    return OpenResult{nullptr, Status(error, code)};
}

// How an error of a request on an open device is classified. `identity` is the block device
// the data lives on (the drive, or the disk holding an image file), if any.
IoStatus Classify(int code, const std::optional<sysblock::BlockIdentity>& identity)
{
    switch (code) {
    case ENOENT:
        return Status(IoError::NotFound, code);
    case ENODEV:
    case ENXIO:
        return Status(IoError::DeviceGone, code);
    default:
        // A disk pulled out mid-request usually answers EIO (or a transport error): tell it
        // from a bad sector by whether the disk is still in the system under the same drive
        // number. A card taken out of its reader counts as gone too: the reader's disk gets
        // a new number with the next card.
        if (identity && !sysblock::StillPresent(*identity))
            return Status(IoError::DeviceGone, code);
        return Status(IoError::Failed, code);
    }
}

// A failed open: the same classes, without a device to look at.
OpenResult OpenFailedWith(int code)
{
    return OpenResult{nullptr, Classify(code, std::nullopt)};
}

// How a device moves data best, from what the kernel says of its disk's queue.
IDevice::TransferShape DirectTransfers(const std::optional<sysblock::BlockIdentity>& identity)
{
    IDevice::TransferShape shape{kPreferredRequestBytes, kDirectRequestsInFlight};
    if (!identity)
        return shape;
    const std::string queue = "/sys/block/" + identity->diskName + "/queue/";
    const auto number = [&](const char* name) -> uint64_t {
        const std::optional<std::string> text = sysblock::ReadAttribute(queue + name);
        if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos ||
            text->size() > 18)
            return 0;
        return std::stoull(*text);
    };
    const uint64_t optimal = number("optimal_io_size");
    if (optimal > shape.requestBytes)
        shape.requestBytes = static_cast<size_t>(std::min<uint64_t>(optimal, kLongestRequestBytes));
    return shape;
}

// A second descriptor of the open file `fd` with O_DIRECT, and the alignment its requests
// need (memory, then offset and length); an invalid descriptor where the file system takes no
// direct I/O or does not say how to align it. Reopened through the process's own descriptor
// table: the same open file, never a path that could have been replaced meanwhile.
struct DirectFile {
    UniqueFd fd;
    uint32_t memoryAlignment = 0;
    uint32_t offsetAlignment = 0;
};

DirectFile DirectTwin(int fd)
{
    DirectFile twin;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN | STATX_INO, &sx) != 0 || !(sx.stx_mask & STATX_DIOALIGN) ||
        sx.stx_dio_mem_align == 0 || sx.stx_dio_offset_align == 0 ||
        kIoBufferAlignment % sx.stx_dio_mem_align != 0 || sx.stx_dio_offset_align > kIoBufferAlignment)
        return twin;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return twin;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    UniqueFd direct(::open(self.c_str(), (flags & O_ACCMODE) | O_DIRECT | O_CLOEXEC | O_NOCTTY));
    if (!direct.Valid())
        return twin;
    struct stat original {}, reopened {};
    if (::fstat(fd, &original) != 0 || ::fstat(direct.Get(), &reopened) != 0 ||
        original.st_dev != reopened.st_dev || original.st_ino != reopened.st_ino || !S_ISREG(reopened.st_mode))
        return twin;
    twin.fd = std::move(direct);
    twin.memoryAlignment = sx.stx_dio_mem_align;
    twin.offsetAlignment = sx.stx_dio_offset_align;
    if (original.st_blksize > 0 && static_cast<uint64_t>(original.st_blksize) <= kIoBufferAlignment &&
        static_cast<uint32_t>(original.st_blksize) % twin.offsetAlignment == 0)
        twin.offsetAlignment = static_cast<uint32_t>(original.st_blksize);
    return twin;
}

class LinuxDevice final : public IDevice {
public:
    // `directAlignment` is the alignment direct I/O needs, 0 for page-cache handles.
    LinuxDevice(UniqueFd fd, bool blockDevice, uint32_t directAlignment,
                std::optional<sysblock::BlockIdentity> identity)
        : m_fd(std::move(fd)),
          m_blockDevice(blockDevice),
          m_directAlignment(directAlignment),
          m_identity(std::move(identity))
    {
        if (!m_blockDevice)
            m_direct = DirectTwin(m_fd.Get());
    }

    IoStatus ReadAt(uint64_t offset, void* buffer, size_t length) override
    {
        // A read that meets the end before the length is a failure, not a short success.
        const int fd = FdFor(offset, buffer, length);
        return TransferWhole(offset, static_cast<unsigned char*>(buffer), length, ENODATA,
                             [fd](unsigned char* at, size_t count, off_t position) {
                                 return ::pread(fd, at, count, position);
                             });
    }

    IoStatus WriteAt(uint64_t offset, const void* buffer, size_t length) override
    {
        // A device that takes nothing more before the length is full.
        const int fd = FdFor(offset, buffer, length);
        return TransferWhole(offset, static_cast<const unsigned char*>(buffer), length, ENOSPC,
                             [fd](const unsigned char* at, size_t count, off_t position) {
                                 return ::pwrite(fd, at, count, position);
                             });
    }

    IoStatus Flush() override
    {
        while (::fdatasync(m_fd.Get()) != 0) {
            if (errno != EINTR)
                return Classify(errno, m_identity);
        }
        return IoStatus::Success();
    }

    IoStatus GetGeometry(DiskGeometry& geometry) override
    {
        if (!m_blockDevice)
            return Status(IoError::Failed, ENOTTY);  // a geometry request on a file
        int sectorSize = 0;
        if (::ioctl(m_fd.Get(), BLKSSZGET, &sectorSize) != 0)
            return Classify(errno, m_identity);
        if (sectorSize <= 0)
            return Status(IoError::Failed, EINVAL);
        int64_t size = 0;
        if (const IoStatus sized = GetSize(size); !sized)
            return sized;

        DiskGeometry result;
        result.bytesPerSector = static_cast<uint32_t>(sectorSize);
        result.tracksPerCylinder = kDefaultHeads;
        result.sectorsPerTrack = kDefaultSectorsPerTrack;
        hd_geometry hd{};
        if (::ioctl(m_fd.Get(), HDIO_GETGEO, &hd) == 0 && hd.heads != 0 && hd.sectors != 0) {
            result.tracksPerCylinder = hd.heads;
            result.sectorsPerTrack = hd.sectors;
        }
        // The cylinder field of HDIO_GETGEO has 16 bits; the count is taken from the size.
        const int64_t cylinderBytes = int64_t{result.tracksPerCylinder} * result.sectorsPerTrack *
                                      result.bytesPerSector;
        result.cylinders = size / cylinderBytes;
        result.mediaType = m_identity && sysblock::IsRemovable(m_identity->diskName)
                               ? kRemovableMedia
                               : kFixedMedia;
        geometry = result;
        return IoStatus::Success();
    }

    IoStatus GetSize(int64_t& bytes) override
    {
        if (m_blockDevice) {
            uint64_t size = 0;
            if (::ioctl(m_fd.Get(), BLKGETSIZE64, &size) != 0)
                return Classify(errno, m_identity);
            bytes = static_cast<int64_t>(size);
            return IoStatus::Success();
        }
        struct stat st {};
        if (::fstat(m_fd.Get(), &st) != 0)
            return Classify(errno, m_identity);
        bytes = st.st_size;
        return IoStatus::Success();
    }

    TransferShape PreferredTransfers() const override
    {
        if (m_directAlignment != 0 || m_direct.fd.Valid())
            return DirectTransfers(m_identity);
        return {kCachedRequestBytes, kCachedRequestsInFlight};
    }

    IoStatus SetLength(uint64_t bytes) override
    {
        if (m_blockDevice)
            return Status(IoError::Failed, ENOTTY);  // a drive keeps its length
        if (bytes > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
            return Status(IoError::Failed, EFBIG);
        while (::ftruncate(m_fd.Get(), static_cast<off_t>(bytes)) != 0) {
            if (errno != EINTR)
                return Classify(errno, m_identity);
        }
        return IoStatus::Success();
    }

    std::unique_ptr<IFileSystemWatch> WatchFileSystem() override;

private:
    // The descriptor a request goes through: a file's direct twin where the request is long
    // and aligned for it, else the handle's own.
    int FdFor(uint64_t offset, const void* buffer, size_t length) const
    {
        if (!m_direct.fd.Valid() || length < kDirectFileMinBytes)
            return m_fd.Get();
        const auto address = reinterpret_cast<uintptr_t>(buffer);
        const bool aligned = offset % m_direct.offsetAlignment == 0 && length % m_direct.offsetAlignment == 0 &&
                             address % m_direct.memoryAlignment == 0;
        return aligned ? m_direct.fd.Get() : m_fd.Get();
    }

    // Moves the whole length with positioned calls, resuming after partial transfers and
    // EINTR; a call that moves nothing fails the transfer with `stalledCode`.
    template <class Byte, class Call>
    IoStatus TransferWhole(uint64_t offset, Byte* bytes, size_t length, int stalledCode, Call call)
    {
        if (const IoStatus aligned = CheckAlignment(offset, bytes, length); !aligned)
            return aligned;
        size_t done = 0;
        while (done < length) {
            const ssize_t n = call(bytes + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return Classify(errno, m_identity);
            }
            if (n == 0)
                return Classify(stalledCode, m_identity);
            done += static_cast<size_t>(n);
        }
        return IoStatus::Success();
    }

    IoStatus CheckAlignment(uint64_t offset, const void* buffer, size_t length) const
    {
        if (m_directAlignment == 0)
            return IoStatus::Success();
        const auto address = reinterpret_cast<uintptr_t>(buffer);
        if (offset % m_directAlignment != 0 || length % m_directAlignment != 0 ||
            address % m_directAlignment != 0)
            return Status(IoError::Failed, EINVAL);
        return IoStatus::Success();
    }

    UniqueFd m_fd;
    bool m_blockDevice;
    uint32_t m_directAlignment;
    std::optional<sysblock::BlockIdentity> m_identity;
    DirectFile m_direct;  // files only
};

// The write-back errors of an image file's file system. syncfs on a descriptor reports every
// write-back error of the file system since that file description was opened (or since the
// last syncfs on it that reported one), also errors the file's own fdatasync no longer tells
// once the file was opened again after a glitch of its disk. The watch opens a description of
// its own, so that it keeps counting from the job's start whatever becomes of the job's
// handles, and holds no lock of the job's.
class FileSystemWatch final : public IDevice::IFileSystemWatch {
public:
    explicit FileSystemWatch(UniqueFd fd) : m_fd(std::move(fd)) {}
    IoStatus Check() override
    {
        while (::syncfs(m_fd.Get()) != 0) {
            if (errno != EINTR)
                return Status(IoError::Failed, errno);
        }
        return IoStatus::Success();
    }

private:
    UniqueFd m_fd;
};

std::unique_ptr<IDevice::IFileSystemWatch> LinuxDevice::WatchFileSystem()
{
    if (m_blockDevice)
        return nullptr;
    // A new description of the same file, without a path walk: the descriptor's own link.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd.Get());
    UniqueFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid())
        return nullptr;
    return std::make_unique<FileSystemWatch>(std::move(fd));
}

// Wraps a block device opened with O_DIRECT; its requests must be aligned to its logical
// sector size.
OpenResult MakeDirectBlockDevice(UniqueFd fd, std::optional<sysblock::BlockIdentity> identity)
{
    int sectorSize = 0;
    if (::ioctl(fd.Get(), BLKSSZGET, &sectorSize) != 0)
        return OpenFailedWith(errno);
    if (sectorSize <= 0)
        return OpenFailure(IoError::Failed, EINVAL);
    return OpenResult{std::make_unique<LinuxDevice>(std::move(fd), true,
                                                    static_cast<uint32_t>(sectorSize),
                                                    std::move(identity)),
                      IoStatus::Success()};
}

// Opens the whole disk with that drive number and makes sure the node opened is that disk:
// between the lookup and the open the disk could have been replaced.
OpenResult OpenDrive(int driveNumber, int accessFlags)
{
    const std::optional<std::string> node = DeviceNodeForDrive(driveNumber);
    if (!node)
        return OpenFailure(IoError::NotFound, ENOENT);
    UniqueFd fd(::open(node->c_str(), accessFlags | O_DIRECT | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid())
        return OpenFailedWith(errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return OpenFailedWith(errno);
    if (!S_ISBLK(st.st_mode))
        return OpenFailure(IoError::NotFound, ENOENT);
    std::optional<sysblock::BlockIdentity> identity = sysblock::IdentifyBlockDevice(st.st_rdev);
    if (!identity || !identity->wholeDisk || identity->driveNumber != driveNumber)
        return OpenFailure(IoError::NotFound, ENOENT);
    return MakeDirectBlockDevice(std::move(fd), std::move(identity));
}

// The disk a file's data lives on, so that a vanished disk is told from a failed request.
std::optional<sysblock::BlockIdentity> DiskOfFile(const struct stat& st)
{
    if (major(st.st_dev) == 0)
        return std::nullopt;  // tmpfs, network and other file systems without a block device
    return sysblock::IdentifyBlockDevice(st.st_dev);
}

// Clears O_NONBLOCK (used only so that opening a FIFO cannot hang) and optionally sets
// O_DIRECT.
bool SetStatusFlags(int fd, bool direct)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    int wanted = flags & ~O_NONBLOCK;
    if (direct)
        wanted |= O_DIRECT;
    return ::fcntl(fd, F_SETFL, wanted) == 0;
}

// How a file's reads are served: through the page cache, or from the disk (reading back what
// was written: its cached pages are dropped, they were flushed and so are clean, and direct
// I/O is asked for; a file system that refuses direct I/O still reads from the disk then).
enum class FileReads { Cached, FromDisk };

OpenResult ReadDevice(UniqueFd fd, FileReads reads);

// Read-only open of a path: an image file as asked, a block device directly.
OpenResult OpenPathForRead(const std::string& path, FileReads reads = FileReads::Cached)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid())
        return OpenFailedWith(errno);
    return ReadDevice(std::move(fd), reads);
}

// The device of a descriptor opened read-only and without blocking.
OpenResult ReadDevice(UniqueFd fd, FileReads reads)
{
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return OpenFailedWith(errno);
    if (S_ISDIR(st.st_mode))
        return OpenFailure(IoError::Failed, EISDIR);
    const bool block = S_ISBLK(st.st_mode);
    if (!block && !S_ISREG(st.st_mode))
        return OpenFailure(IoError::Failed, EINVAL);
    const bool fromDisk = !block && reads == FileReads::FromDisk;
    if (fromDisk && ::fdatasync(fd.Get()) != 0)
        return OpenFailedWith(errno);
    if (fromDisk) {
        if (const int advice = ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_DONTNEED); advice != 0)
            return OpenFailure(IoError::Failed, advice);
    }
    if (!SetStatusFlags(fd.Get(), block || fromDisk) && !(fromDisk && SetStatusFlags(fd.Get(), false)))
        return OpenFailure(IoError::Failed, errno);
    if (block)
        return MakeDirectBlockDevice(std::move(fd), sysblock::IdentifyBlockDevice(st.st_rdev));
    return OpenResult{std::make_unique<LinuxDevice>(std::move(fd), false, 0, DiskOfFile(st)),
                      IoStatus::Success()};
}

class LinuxDeviceIo final : public IDeviceIo {
public:
    OpenResult OpenForVerify(const std::string& name) override
    {
        if (!name.starts_with(kDevicePrefix) || name.size() == kDevicePrefix.size())
            return OpenFailure(IoError::Failed, EINVAL);
        const std::string rest = name.substr(kDevicePrefix.size());
        if (ParseDrivePath(rest) || rest.starts_with(kPhysicalDriveName))
            return OpenForRead(name);  // drives are always read with direct I/O
        return OpenPathForRead(rest, FileReads::FromDisk);
    }

    OpenResult OpenForRead(const std::string& name) override
    {
        if (!name.starts_with(kDevicePrefix) || name.size() == kDevicePrefix.size())
            return OpenFailure(IoError::Failed, EINVAL);
        const std::string rest = name.substr(kDevicePrefix.size());
        if (const std::optional<int> drive = ParseDrivePath(rest))
            return OpenDrive(*drive, O_RDONLY);
        if (rest.starts_with(kPhysicalDriveName))
            return OpenFailure(IoError::NotFound, ENOENT);  // not a drive number: no such drive
        return OpenPathForRead(rest);
    }

    OpenResult OpenDriveForWrite(const std::string& name) override
    {
        if (!name.starts_with(kDevicePrefix))
            return OpenFailure(IoError::Failed, EINVAL);
        const std::optional<int> drive = ParseDrivePath(name);
        if (!drive)
            return OpenFailure(IoError::Failed, EINVAL);
        // O_EXCL on a block device fails with EBUSY while a file system is mounted on the
        // disk or one of its partitions, or anyone else holds it exclusively.
        return OpenDrive(*drive, O_RDWR | O_EXCL);
    }

    OpenResult OpenImageForWrite(const std::string& name, ImageOpen mode) override
    {
        if (!name.starts_with(kLongPathPrefix) || name.size() == kLongPathPrefix.size())
            return OpenFailure(IoError::Failed, EINVAL);
        const std::string path = name.substr(kLongPathPrefix.size());
        // The last component is never followed: the checks resolved the path's links.
        int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
        if (mode == ImageOpen::CreateAlways)
            flags |= O_CREAT | O_TRUNC;
        UniqueFd fd(::open(path.c_str(), flags, kImageFileMode));
        if (!fd.Valid())
            return OpenFailedWith(errno);
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0)
            return OpenFailedWith(errno);
        // An image is a regular file; a device node chosen as an image path is never written
        // past the exclusive drive open.
        if (!S_ISREG(st.st_mode))
            return OpenFailure(IoError::Failed, EINVAL);
        if (!SetStatusFlags(fd.Get(), false))
            return OpenFailure(IoError::Failed, errno);
        return OpenResult{std::make_unique<LinuxDevice>(std::move(fd), false, 0, DiskOfFile(st)),
                          IoStatus::Success()};
    }

    // The held image read back from the disk: a description of its own of the same file, opened
    // through the held descriptor's link (no path is walked), with the treatment of
    // OpenForVerify.
    OpenResult OpenJobFileForVerify(const CJobFile& file) override
    {
        if (!file.Exists())
            return OpenFailure(IoError::NotFound, ENOENT);
        const std::string self = "/proc/self/fd/" + std::to_string(file.Handle());
        UniqueFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd.Valid())
            return OpenFailedWith(errno);
        return ReadDevice(std::move(fd), FileReads::FromDisk);
    }

    // The job's image file as its checks held it: the device shares that descriptor (and so
    // its lock); nothing is opened by name.
    OpenResult OpenJobFile(const CJobFile& file, ImageOpen) override
    {
        if (!file.Exists())
            return OpenFailure(IoError::NotFound, ENOENT);
        UniqueFd fd(::fcntl(file.Handle(), F_DUPFD_CLOEXEC, 0));
        if (!fd.Valid())
            return OpenFailedWith(errno);
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0)
            return OpenFailedWith(errno);
        if (!S_ISREG(st.st_mode))
            return OpenFailure(IoError::Failed, EINVAL);
        return OpenResult{std::make_unique<LinuxDevice>(std::move(fd), false, 0, DiskOfFile(st)),
                          IoStatus::Success()};
    }

    std::string ErrorText(int code) override
    {
        char buffer[256] = {};
        return Text(::strerror_r(code, buffer, sizeof buffer), buffer);
    }

private:
    // strerror_r comes in two flavours: GNU returns the text, XSI fills the buffer.
    static std::string Text(const char* gnuResult, const char*) { return gnuResult; }
    static std::string Text(int xsiResult, const char* buffer)
    {
        return xsiResult == 0 ? std::string(buffer) : std::string("Unknown error");
    }
};

}  // namespace

IDeviceIo& SystemDeviceIo()
{
    static LinuxDeviceIo io;
    return io;
}

}  // namespace platform
