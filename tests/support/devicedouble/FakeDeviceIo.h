// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An in-memory device layer for tests: named drives and image files with injectable faults,
// behind the same platform::IDeviceIo the engine and the inventory use.
//
// Names (as the engine formats them):
//   "\\.\PHYSICALDRIVE<n>"   drive <n>; opened by OpenForRead (read-only) or OpenDriveForWrite
//   "\\.\<path>"             image file <path>, read-only (OpenForRead)
//   "\\?\<path>"             image file <path>, read and write (OpenImageForWrite)
// OpenForRead looks for a drive first, then for an image with that path. A name the double
// does not know fails with NotFound (code 2).
//
// Transfers follow the platform's contract: they move the whole length or fail. A transfer
// that reaches past the end of a drive, or a read past the end of an image, fails (Failed,
// code 5); a write past the end of an image extends it. A failed read leaves the caller's
// buffer untouched. A write through a read-only handle fails (Failed, code 9).
//
// Faults are set per disk; sector numbers are in the disk's own sector size. When several
// apply, a transfer fails with the first of: the device is unplugged or the handle predates an
// unplug (DeviceGone, code 19); an unplug trigger fires (DeviceGone); an injected error
// (FailReads / FailWrites); the end of the device; a bad sector (reads) or a failing sector
// (writes) in the range (Failed, code 5). A flush fails when the handle is stale, an unplug
// trigger fires, or flushes are set to fail.
//
// Every method may be called from any thread: each disk has its own lock, and the hook runs
// outside it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "inventory/PhysicalMedia.h"
#include "platform/DeviceIo.h"

namespace devicedouble {

// For fault counts: the fault never wears off.
inline constexpr int kAlways = -1;
// Requests in flight a disk's handles prefer unless set otherwise.
inline constexpr unsigned kPreferredRequestsInFlight = 2;
// How long a request held back for a later one waits at most (SetOutOfOrderCompletions).
inline constexpr std::chrono::milliseconds kReorderWait{200};

// Error numbers the double reports.
inline constexpr int kCodeNotFound = 2;
inline constexpr int kCodeIo = 5;
inline constexpr int kCodeReadOnly = 9;
inline constexpr int kCodeDeviceGone = 19;

enum class IoKind { Read, Write, Flush, Geometry, Size, SetLength };

// One call on an open handle, as logged by the disk.
struct IoCall {
    IoKind kind = IoKind::Read;
    uint64_t offset = 0;  // bytes; 0 for Flush, Geometry, Size; the new length for SetLength
    size_t length = 0;    // bytes
    platform::IoError result = platform::IoError::None;
};

enum class OpenKind { ForRead, DriveForWrite, ImageForWrite };

// One open request, as logged by FakeDeviceIo.
struct OpenCall {
    OpenKind kind = OpenKind::ForRead;
    std::string name;
    platform::ImageOpen mode = platform::ImageOpen::CreateAlways;  // ImageForWrite only
    bool ok = false;
};

class FakeDisk {
public:
    FakeDisk(std::string key, int driveNumber, uint64_t sizeBytes, uint32_t sectorSize);

    // "PHYSICALDRIVE<n>" for a drive, the path for an image file.
    const std::string& Key() const { return m_key; }
    // The drive number, -1 for an image file.
    int DriveNumber() const { return m_driveNumber; }
    bool IsImage() const { return m_driveNumber < 0; }
    uint32_t SectorSize() const { return m_sectorSize; }

    // Contents. FillPattern gives every byte a value that depends on its offset and the seed,
    // so misplaced or missing data shows in a byte comparison.
    uint64_t SizeBytes() const;
    std::vector<uint8_t> Contents() const;
    void SetContents(std::vector<uint8_t> bytes);
    void FillPattern(uint32_t seed);
    // The bytes of sector n (in this disk's sector size).
    std::vector<uint8_t> Sector(uint64_t sector) const;

    // Reads covering the sector fail; after `failingReads` such reads (block reads count)
    // the sector reads normally. kAlways: it never does.
    void SetBadSector(uint64_t sector, int failingReads = kAlways);
    // Writes covering the sector fail, `failingWrites` times or always.
    void SetFailingWriteSector(uint64_t sector, int failingWrites = kAlways);
    // The next `count` reads (writes) fail with `error`, whatever their position.
    void FailReads(platform::IoError error, int count);
    void FailWrites(platform::IoError error, int count);
    void SetFlushFails(bool fails);
    // Image files: the file system's checks of writes lost (IDevice::WatchFileSystem), counted
    // from 1 over all handles: checks first..first+count-1 report a loss, as syncfs does after
    // a glitch of the file system's disk; the others none.
    void FailFileSystemChecks(int first, int count);
    int FileSystemChecks() const;
    platform::IoStatus CheckFileSystem();
    // Writes stay in a cache until a successful flush; an unplug loses what no flush has made
    // durable, as the page cache of an image file on a pulled-out disk does.
    void SetWriteBackCache(bool cached);
    // A handle opened before an unplug tells of the loss at its first flush only; later flushes
    // on it succeed with nothing written, as fdatasync on a file whose disk was pulled out does
    // (the system reports a failed write-back once to each open file).
    void SetLossToldOnce(bool once);
    void SetGeometryFails(bool fails);
    // Opens of this disk fail with that error and code (until cleared); WriteOpens leaves
    // read-only opens (the geometry query, a surface scan) working.
    enum class OpenScope { AllOpens, WriteOpens };
    void SetOpenFailure(platform::IoError error, int code, OpenScope scope = OpenScope::AllOpens);
    void ClearOpenFailure();

    // Unplugging: while unplugged every transfer fails with DeviceGone and opens fail with
    // NotFound. After Replug new opens work; handles opened before the unplug stay dead, as a
    // real handle of a vanished device does.
    void Unplug();
    void Replug();
    bool IsPlugged() const;
    // The first read (write) covering the sector unplugs the disk and fails with DeviceGone.
    void UnplugOnRead(uint64_t sector);
    void UnplugOnWrite(uint64_t sector);
    // The next flush unplugs the disk and fails with DeviceGone.
    void UnplugOnFlush();

    // The request length its handles prefer, kPreferredRequestsInFlight requests at a time
    // unless set otherwise (IDevice::PreferredTransfers); 0, the default, leaves the engine on
    // requests of one block.
    void SetPreferredRequestBytes(size_t bytes);
    size_t PreferredRequestBytes() const;
    void SetPreferredRequestsInFlight(unsigned count);
    unsigned PreferredRequestsInFlight() const;
    // Reads and writes of at least `minLength` bytes end out of order: of each two such
    // requests of a kind, in the order they come, the one further on the disk is served first
    // and the other only once it has ended, as a drive with a queue may do. Whichever thread
    // comes first, the later block ends first. A request with no second one after
    // kReorderWait is served alone. 0: in order.
    void SetOutOfOrderCompletions(size_t minLength);

    // Called before every transfer, on the caller's thread, outside the disk's lock.
    void SetBeforeIo(std::function<void(const IoCall&)> hook);

    // What was done: attempts, successful or not.
    int ReadsCovering(uint64_t sector) const;
    int WritesCovering(uint64_t sector) const;
    // Reads (writes) of exactly one sector of this disk at that sector.
    int SingleSectorReads(uint64_t sector) const;
    int SingleSectorWrites(uint64_t sector) const;
    std::vector<IoCall> Calls() const;
    size_t CountCalls(IoKind kind) const;
    int OpenHandles() const;

    // Used by FakeDeviceIo and its handles.
    platform::IoStatus CheckOpen(bool writable) const;
    uint64_t Generation() const;
    void Truncate();
    void HandleOpened();
    void HandleClosed();
    platform::IoStatus Read(uint64_t generation, uint64_t offset, void* buffer, size_t length);
    platform::IoStatus Write(uint64_t generation, uint64_t offset, const void* buffer, size_t length);
    platform::IoStatus Flush(uint64_t generation);
    platform::IoStatus Geometry(uint64_t generation, platform::DiskGeometry& geometry);
    platform::IoStatus Size(uint64_t generation, int64_t& bytes);
    // Image files only: cut or extend (with zeros) to that length. Drives fail (Failed, code 5).
    platform::IoStatus SetLength(uint64_t generation, uint64_t bytes);

private:
    struct CountedFault {
        int remaining = kAlways;
    };
    struct Injected {
        platform::IoError error = platform::IoError::None;
        int remaining = 0;
    };

    platform::IoStatus Transfer(IoKind kind, uint64_t generation, uint64_t offset, void* readInto,
                                const void* writeFrom, size_t length);
    platform::IoStatus TransferNow(IoKind kind, uint64_t generation, uint64_t offset, void* readInto,
                                   const void* writeFrom, size_t length);
    platform::IoStatus Log(IoKind kind, uint64_t offset, size_t length, platform::IoStatus status);
    bool Stale(uint64_t generation) const;
    void UnplugLocked();
    static bool Covers(uint64_t offset, size_t length, uint64_t sectorStart, uint64_t sectorSize);
    static bool Consume(std::map<uint64_t, CountedFault>& faults, uint64_t first, uint64_t last);

    const std::string m_key;
    const int m_driveNumber;
    const uint32_t m_sectorSize;

    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_bytes;
    std::map<uint64_t, CountedFault> m_badSectors;
    std::map<uint64_t, CountedFault> m_failingWriteSectors;
    Injected m_readErrors;
    Injected m_writeErrors;
    bool m_flushFails = false;
    int m_fileSystemChecks = 0;
    int m_firstFailingCheck = 0;
    int m_failingChecks = 0;
    bool m_writeBackCache = false;
    bool m_lossToldOnce = false;
    std::set<uint64_t> m_lossTold;  // generations whose flush has told of the loss
    std::vector<uint8_t> m_durableBytes;  // the contents as of the last flush (write-back cache)
    bool m_geometryFails = false;
    platform::IoStatus m_openFailure;
    OpenScope m_openFailureScope = OpenScope::AllOpens;
    bool m_plugged = true;
    uint64_t m_generation = 0;
    std::vector<uint64_t> m_unplugOnRead;
    std::vector<uint64_t> m_unplugOnWrite;
    bool m_unplugOnFlush = false;
    std::function<void(const IoCall&)> m_beforeIo;
    std::vector<IoCall> m_calls;
    int m_openHandles = 0;
    size_t m_preferredRequestBytes = 0;
    unsigned m_preferredRequestsInFlight = kPreferredRequestsInFlight;

    // Out-of-order completions, reads [0] and writes [1]: requests counted as they come and
    // paired (0 with 1, 2 with 3, ...); the offsets of those under way and which have ended,
    // until both of a pair have.
    struct ReorderSide {
        uint64_t arrived = 0;
        std::map<uint64_t, uint64_t> offsets;
        std::set<uint64_t> ended;
    };
    std::mutex m_reorderMutex;
    std::condition_variable m_reorderChanged;
    size_t m_reorderMinLength = 0;
    ReorderSide m_reorder[2];
};

class FakeDeviceIo final : public platform::IDeviceIo {
public:
    // A drive "\\.\PHYSICALDRIVE<n>" of that size, filled with zeros.
    FakeDisk& AddDrive(int driveNumber, uint64_t sizeBytes, uint32_t sectorSize = 512);
    // An image file at `path` (no prefix).
    FakeDisk& AddImage(const std::string& path, uint64_t sizeBytes = 0, uint32_t sectorSize = 512);
    // Null when there is no such drive or image.
    FakeDisk* Drive(int driveNumber);
    FakeDisk* Image(const std::string& path);

    // ErrorText answers "fake error <code>" unless a text was set here ("" included).
    void SetErrorText(int code, std::string text);
    std::vector<OpenCall> Opens() const;

    platform::OpenResult OpenForRead(const std::string& name) override;
    platform::OpenResult OpenDriveForWrite(const std::string& name) override;
    platform::OpenResult OpenImageForWrite(const std::string& name, platform::ImageOpen mode) override;
    std::string ErrorText(int code) override;

private:
    std::shared_ptr<FakeDisk> Find(const std::string& key) const;
    platform::OpenResult Open(const std::shared_ptr<FakeDisk>& disk, bool writable);
    platform::OpenResult Record(OpenCall call, platform::OpenResult result);

    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<FakeDisk>> m_disks;
    std::map<int, std::string> m_errorTexts;
    std::vector<OpenCall> m_opens;
};

// A job record for a fake drive as the inventory would fill it: DriveName, Size,
// TotalSectors, BytesPerSector, DriveNumber, PnpDeviceId, Model.
PHYSIACALMEDIA DriveRecord(const FakeDisk& drive);

}  // namespace devicedouble
