// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The checks that decide whether a job may start, made alike by the set-up pages and the
// command line. Each check answers with a value: go on, refuse (with the reason and what the
// user needs to know, such as the mount points in the way) or ask a Yes/No question. The
// caller turns the value into its message (MessageFor gives the one box every caller shows)
// and decides what happens next; nothing here shows anything or touches a window.
//
// Which caller uses what, at Next and in `mirrorwell-cli`, in this order:
//   clone page, `clone`       CheckClone (same drive, size, system disk, shared storage,
//                             destination in use: mounted, held by another program, read-only).
//                             The page's list never offers the source or a smaller drive, so
//                             the first two only ever refuse on the command line.
//   image page, `image`       ProbeImageTarget while the path is typed (the disk under the
//                             folder and its free space: `volume` and `freeSpace` are the
//                             notices the page shows then), then at Next CheckImageTarget
//                             (folder, plain file, a folder on the source drive itself, name
//                             length, source's backing file, the file system's file-size limit,
//                             and last the free-space question).
//   restore page, `restore`   CheckRestore (the page's seven checks, then the image file as
//                             the destination's backing file, then the destination in use).
//   scan page, `scan`         none: a scan only reads.
// An image folder on a volume that lies on no disk (ImageVolumeNotOnDisk): FileSystemOf gives
// its mount source, type, size and free space for a record of the volume; CheckRestore takes
// OffDiskImages::Accept for a restore from such a volume.
// Every function takes the system it asks (IJobCheckSystem); SystemJobChecks() is the real
// one, tests pass their own (tests/support/common/DescribedJobChecks.h describes one).
#include "inventory/PhysicalMedia.h"
#include "platform/DriveUse.h"
#include "platform/MessageBox.h"
#include "platform/RegularFile.h"
#include "platform/Volumes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class CheckVerdict {
    Go,      // nothing stands in the way
    Refuse,  // the job must not start
    Ask,     // the job may start if the user says Yes to MessageFor's question
};

// What a result is about. Each has its own message (MessageFor).
enum class CheckReason {
    None,
    // Drives (clone, restore).
    SameDrive,               // source and destination are one drive
    DestinationTooSmall,     // clone: the destination is smaller than the source
    SharedStorage,           // clone: one drive is stored on the other (loop, device-mapper, RAID)
    SystemDisk,              // the destination holds the running system
    DestinationMounted,      // file systems of the destination are mounted: `mountPoints`
    DestinationHeld,         // another program holds the destination open exclusively
    DestinationReadOnly,     // the destination is read-only (write-protected)
    // Image creation.
    ImageFolderMissing,      // the image file's folder does not exist: `path` is the typed path
    ImageNotPlainFile,       // the image path names a device, folder, FIFO, ...: `path`
    ImageNameTooLong,        // the file name or the whole path is too long: `path`, `limitBytes`
    ImageVolumeNotFound,     // the folder's volume cannot be found
    ImageVolumeNotOnDisk,    // the folder's volume lies on no disk (tmpfs, network share)
    FreeSpaceUnknown,        // the folder's free space cannot be read
    ImageBacksSource,        // the image file is the source drive's backing store: `path`
    FileSystemLimit,         // the file system cannot hold a file of `neededBytes`: `fileSystem`, `limitBytes`
    FreeSpaceShort,          // Ask: `availableBytes` (free plus the replaced file) < `neededBytes`
    // Restore.
    ImageMissing,            // nothing matches the image path
    ImageOnDestination,      // the image file lies on the destination drive
    ImageOpenFailed,         // the image file cannot be opened for reading
    ImageSizeFailed,         // its size cannot be read
    ImageLargerThanDrive,    // the destination is smaller than the image file
    ImageBacksDestination,   // the image file is the destination drive's backing store: `path`
    ImageShorterThanSector,  // the image holds no whole sector of the destination: `path`, `limitBytes` the sector
    // The image file as the job holds it (both directions).
    ImageInUse,              // another job holds the image file: `path`
    ImageFileRefused,        // it cannot be held safely (a link, changed since it was looked at): `detail`
};

struct CheckResult {
    CheckVerdict verdict = CheckVerdict::Go;
    CheckReason reason = CheckReason::None;
    std::string path;                      // the path concerned
    std::vector<std::string> mountPoints;  // DestinationMounted
    std::string fileSystem;                // FileSystemLimit: the file system's type ("vfat")
    int64_t limitBytes = 0;                // FileSystemLimit: largest file; ImageNameTooLong: longest name
    int64_t neededBytes = 0;               // FileSystemLimit, FreeSpaceShort: the image's size
    int64_t availableBytes = 0;            // FreeSpaceShort
    std::string detail;                    // ImageFileRefused: what is wrong, the path included

    bool Go() const { return verdict == CheckVerdict::Go; }
    static CheckResult Refused(CheckReason reason) { return Of(CheckVerdict::Refuse, reason); }
    static CheckResult Of(CheckVerdict verdict, CheckReason reason)
    {
        CheckResult result;
        result.verdict = verdict;
        result.reason = reason;
        return result;
    }
};

// The message box of a result: caption, text and icon of its refusal, or the Yes/No question
// of an Ask (MsgResult::Yes lets the job start). The set-up pages' own checks keep their
// captions and texts (string 122 "Warning", 3059 and 102 "Information", 3058, 3063, ...).
platform::MessageBoxRequest MessageFor(const CheckResult& result);

// An image file's size, through the same read-only open the engine uses.
struct ImageFileSize {
    bool opened = false;    // the file could be opened for reading
    bool measured = false;  // and its size be read
    int64_t bytes = 0;
};

// What the checks ask of the system; tests describe one of their own.
class IJobCheckSystem {
public:
    virtual ~IJobCheckSystem() = default;
    // Every disk the running system's root file system lies on.
    virtual std::vector<int> SystemDrives() = 0;
    virtual platform::DiskOfPath DiskOfPath(const std::string& path) = 0;
    virtual std::optional<int64_t> FreeBytes(const std::string& path) = 0;
    virtual std::optional<platform::FileSystemInfo> FileSystemOf(const std::string& path) = 0;
    virtual ImageFileSize MeasureImageFile(const std::string& path) = 0;
    // What uses a drive: mounted file systems, another program's exclusive hold, write protection.
    virtual platform::DriveUse UseOfDrive(int driveNumber) = 0;
    // What a drive is stored on (loop backing files, the devices below it).
    virtual platform::DriveStorage StorageOfDrive(int driveNumber) = 0;
    virtual std::optional<platform::FileIdentity> IdentityOfFile(const std::string& path) = 0;
    // Opens and locks a job's image file for the job (RegularFile.h): the real files by default.
    virtual platform::CJobFile::Held HoldJobFile(const std::string& path, platform::JobFileLock lock,
                                                 bool mayBeMissing)
    {
        return platform::CJobFile::Hold(path, lock, mayBeMissing);
    }
};

// The system's own services.
IJobCheckSystem& SystemJobChecks();

// --- Single checks (the combined ones below call them in their order) ---

// String 122 when the drive is one of the system's disks.
CheckResult CheckSystemDisk(IJobCheckSystem& system, int destinationDrive);
// A destination drive about to be written: mounted file systems (all of their mount points),
// then another program's exclusive hold, then write protection.
CheckResult CheckDestinationInUse(IJobCheckSystem& system, int destinationDrive);
// Clone: neither drive may be stored on the other, at any depth of stacking.
CheckResult CheckSharedStorage(IJobCheckSystem& system, int sourceDrive, int destinationDrive);
// Whether an (existing) file is the backing store of a drive or of anything under it; `reason`
// is the refusal to give (ImageBacksSource, ImageBacksDestination).
CheckResult CheckFileBacksDrive(IJobCheckSystem& system, const std::string& path, int driveNumber,
                                CheckReason reason);

// --- Clone ---

// Same drive, destination too small, system disk, shared storage, destination in use.
CheckResult CheckClone(IJobCheckSystem& system, const PHYSIACALMEDIA& source, const PHYSIACALMEDIA& destination);

// --- Image creation ---

// The image file's path with every symbolic link followed, also a last one that points to a
// file not created yet: where the job really writes. nullopt when links loop or cannot be read.
std::optional<std::string> ResolveImagePath(const std::string& path);

// Where an image file goes, taken of the resolved path.
struct ImageTarget {
    std::string typedPath;           // as given (with its extension)
    bool resolved = false;           // ResolveImagePath succeeded
    std::string path;                // resolved (ResolveImagePath); the typed path when that fails
    std::string folder;              // the resolved path's folder
    bool exists = false;             // something is at `path` already
    bool existingIsPlainFile = false;
    int64_t existingBytes = 0;       // space the existing plain file takes (freed when it is replaced)
    std::optional<platform::FileIdentity> existingIdentity;  // of what is at `path`, links followed
    std::optional<platform::FileIdentity> folderIdentity;    // of `folder`, which the checks look at
    platform::DiskOfPath disk;       // the disk under the folder; disk.error says why there is none
    std::optional<int64_t> freeBytes;
    CheckResult volume;              // Go, ImageVolumeNotFound or ImageVolumeNotOnDisk
    CheckResult freeSpace;           // Go or FreeSpaceUnknown (the page shows 0.00 MB then)
};
ImageTarget ProbeImageTarget(IJobCheckSystem& system, const std::string& imagePath);

// At Next, after ProbeImageTarget of the final path: the resolved folder exists, nothing but a
// plain file is replaced, the folder's disk is not the source (SameDrive), the name fits the file system, the file is not the source's backing
// store, the file system holds a file of the source's size; last, the question when the free
// space (plus the replaced file) is smaller than the source. The volume notices are the
// caller's (ImageTarget::volume, ::freeSpace).
CheckResult CheckImageTarget(IJobCheckSystem& system, const ImageTarget& target, const PHYSIACALMEDIA& source);

// Last, once CheckImageTarget has let the job go: the image file as the job will write it,
// opened now and held (locked exclusively) until the job ends, or its folder held when the job
// creates it. Refused when another job holds the file (ImageInUse), or when what the path leads
// to is not what the checks looked at, or cannot be opened without following a link
// (ImageFileRefused). The file's own checks are made again on the open descriptor: a plain
// file, not the source's backing store. The job's destination record carries `file`.
struct HeldImage {
    CheckResult result;
    platform::JobFilePtr file;  // set when result goes
};
HeldImage HoldImageTarget(IJobCheckSystem& system, const ImageTarget& target, const PHYSIACALMEDIA& source);

// --- Restore ---

enum class OffDiskImages {
    Refuse,  // an image on a volume that lies on no disk is refused (ImageVolumeNotOnDisk)
    Accept,  // it is accepted; RestoreSource::imageDrive is then -1
};

struct RestoreSource {
    CheckResult result;
    std::string path;      // the image file's full path, links followed
    int imageDrive = -1;   // the disk holding the image file; -1 for an accepted off-disk volume
    int64_t imageBytes = 0;
    // The image file, held (locked for reading) from the checks on: the job reads it through
    // this descriptor, and no job writes it meanwhile. The job's source record carries it.
    platform::JobFilePtr file;
    // Bytes at the end of the image that make no whole sector of the destination: not part of
    // the job (the job log says so when it starts).
    int64_t trailingBytes = 0;
};

// The restore page's checks in its order (volume, disk extents, image on the destination,
// system disk, open, size, destination large enough), then the image file as the
// destination's backing store, then the destination in use. The open holds the image file
// (ImageInUse when a job writes it) and the size is that of the held file; an image shorter
// than one of the destination's sectors is refused (ImageShorterThanSector).
RestoreSource CheckRestore(IJobCheckSystem& system, const std::string& imagePath, const PHYSIACALMEDIA& destination,
                           OffDiskImages offDisk = OffDiskImages::Refuse);
