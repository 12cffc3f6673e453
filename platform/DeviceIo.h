// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Raw device and image-file access as the copy engine and the drive inventory need it.
//
// Names follow the device namespace the engine formats:
//   "\\.\PHYSICALDRIVE<n>"  a whole drive, <n> being its drive number (see DrivePaths.h)
//   "\\.\<path>"            a file through the device namespace (read-only opens)
//   "\\?\<path>"            an image file opened for writing
// The platform maps them onto its own objects; nothing above it sees an OS path rule.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class CJobFile;

// Error classes the engine acts on.
enum class IoError {
    None,
    NotFound,    // transient: the object is (momentarily) not there; worth another attempt
    DeviceGone,  // the device itself has left the system (unplugged); wait for it
    Failed,      // anything else: this one read or write failed
};

struct IoStatus {
    IoError error = IoError::None;
    int code = 0;  // the system's error number, 0 on success

    bool ok() const { return error == IoError::None; }
    explicit operator bool() const { return ok(); }
    static IoStatus Success() { return {}; }
};

// The 24-byte geometry record of a drive: cylinders, media type, tracks per cylinder,
// sectors per track, bytes per sector.
struct DiskGeometry {
    int64_t cylinders = 0;
    uint32_t mediaType = 0;
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t bytesPerSector = 0;
};

// One open drive or file. Reads and writes are positioned and move the whole length or
// fail: a short transfer is reported as a failure, never as a partial success.
// Drives bypass the system's cache (direct I/O), so a request on a drive must have its
// buffer address, offset and length aligned to the drive's logical sector size; a request
// that is not fails (Failed, EINVAL) without reaching the drive. Buffers aligned to
// kIoBufferAlignment, and sector-sized pieces of them, always qualify.
class IDevice {
public:
    virtual ~IDevice() = default;
    virtual IoStatus ReadAt(uint64_t offset, void* buffer, size_t length) = 0;
    virtual IoStatus WriteAt(uint64_t offset, const void* buffer, size_t length) = 0;
    // Makes written data durable on the device (fdatasync); a failure means data was lost.
    virtual IoStatus Flush() = 0;
    // Drives only; a file answers Failed. Heads and sectors per track are the drive's own
    // where it reports them, else 255 x 63; cylinders = size / (heads x sectors x sector size).
    virtual IoStatus GetGeometry(DiskGeometry& geometry) = 0;
    virtual IoStatus GetSize(int64_t& bytes) = 0;

    // How this device moves data best: requests of `requestBytes` bytes, `inFlight` of them
    // at the same time. requestBytes 0: no preference, requests of one copy block serve as
    // well as longer ones.
    struct TransferShape {
        size_t requestBytes = 0;
        unsigned inFlight = 1;
    };
    virtual TransferShape PreferredTransfers() const { return {}; }
    // Sets the length of an image file; a longer file reads as zeros past its old end.
    // Drives keep their length: for them, as by default, this fails.
    virtual IoStatus SetLength(uint64_t /*bytes*/) { return IoStatus{IoError::Failed, 0}; }

    // The write-back error state of the file system an image file lies on, from now on: Check
    // makes the file system's writes durable and fails when any write-back on it failed since
    // the watch was made or since the last Check that reported one (a glitch of its disk can
    // lose writes that the file's own flush no longer reports, once the file was reopened).
    // Null for drives and where the system cannot tell.
    class IFileSystemWatch {
    public:
        virtual ~IFileSystemWatch() = default;
        virtual IoStatus Check() = 0;
    };
    virtual std::unique_ptr<IFileSystemWatch> WatchFileSystem() { return nullptr; }
};

using DevicePtr = std::unique_ptr<IDevice>;

struct OpenResult {
    DevicePtr device;  // null on failure
    IoStatus status;
};

enum class ImageOpen { CreateAlways, OpenExisting };

class IDeviceIo {
public:
    virtual ~IDeviceIo() = default;
    // Read-only, shared open of "\\.\..." names: a drive or a plain file. Never writable.
    virtual OpenResult OpenForRead(const std::string& name) = 0;
    // A drive "\\.\PHYSICALDRIVE<n>" for reading and writing, opened exclusively so that a
    // drive with a mounted file system is never written.
    virtual OpenResult OpenDriveForWrite(const std::string& name) = 0;
    // An image file "\\?\<path>" for reading and writing, created or truncated, or opened
    // without truncation for OpenExisting.
    virtual OpenResult OpenImageForWrite(const std::string& name, ImageOpen mode) = 0;
    // A read-only handle for reading back what a job wrote ("\\.\..." names, as OpenForRead):
    // opened anew, with direct I/O where the file system allows it, and a file's cached pages
    // dropped first, so that reads reach the disk.
    virtual OpenResult OpenForVerify(const std::string& name) { return OpenForRead(name); }
    // A job's image file held since its checks (RegularFile.h), for the job to read
    // (JobFileLock::Shared) or write: the device shares the held descriptor, so nothing is
    // opened again by name. By default (devices that are no system's) the file is opened by
    // its path as OpenForRead and OpenImageForWrite (with `mode`) do; the system's own
    // implementation leaves emptying the file to its caller.
    virtual OpenResult OpenJobFile(const CJobFile& file, ImageOpen mode);
    // The held image file for reading back what the job wrote, as OpenForVerify reads a file:
    // by default (devices that are no system's) through its path.
    virtual OpenResult OpenJobFileForVerify(const CJobFile& file);
    // The system's own text for an error number.
    virtual std::string ErrorText(int code) = 0;
};

// The real implementation of this platform.
IDeviceIo& SystemDeviceIo();

// Whether an error number of an IoStatus means the access was refused (too few rights).
bool IsAccessDenied(int code);

// Buffers handed to drives must be aligned to this many bytes (direct I/O).
inline constexpr size_t kIoBufferAlignment = 4096;

}  // namespace platform
