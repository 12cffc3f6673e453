// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real block devices for tests: loop devices over temporary files and the fault-injecting
// disk (mw-faultdisk under a direct-I/O loop device), with helpers to fill and compare them.
//
// Every object here creates what it uses in its own temporary folder and removes it again
// at destruction, also when the test failed: loop devices are detached, FUSE mounts
// unmounted, daemons ended. Nothing touches a device the fixture did not create.
// Constructors throw std::runtime_error when the system refuses (GoogleTest reports the
// text as the test's failure).
//
// They need root, /dev/loop-control and (for FaultDisk) /dev/fuse: start such tests with
// MW_REQUIRE_LOOP_DEVICES() or MW_REQUIRE_FAULT_DISK(), which skip the test otherwise.
//
//   mwtest::LoopDevice loop(mwtest::Pattern(1 << 20, 7), {.sectorSize = 4096});
//   auto device = platform::SystemDeviceIo().OpenForRead(loop.DrivePath());
//
//   mwtest::FaultDisk disk(mwtest::Pattern(1 << 20, 3));
//   disk.FailReads(9);          // sector 9 answers EIO
//   disk.Unplug();              // every request answers ENODEV
//   EXPECT_EQ(disk.Counters().failedReads, 1u);
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

namespace mwtest {

using Bytes = std::vector<unsigned char>;

// Why loop devices cannot be used here, empty when they can.
std::string LoopDevicesUnavailable();
// Why the fault disk cannot be used here, empty when it can.
std::string FaultDiskUnavailable();

#define MW_REQUIRE_LOOP_DEVICES()                                                  \
    do {                                                                           \
        if (const std::string mwWhy = ::mwtest::LoopDevicesUnavailable(); !mwWhy.empty()) \
            GTEST_SKIP() << mwWhy;                                                 \
    } while (0)

#define MW_REQUIRE_FAULT_DISK()                                                    \
    do {                                                                           \
        if (const std::string mwWhy = ::mwtest::FaultDiskUnavailable(); !mwWhy.empty()) \
            GTEST_SKIP() << mwWhy;                                                 \
    } while (0)

// A fresh folder under $TMPDIR (or /tmp), removed with its content at destruction. A folder
// that still holds a mount point is left in place rather than descended into.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Heap memory aligned for direct I/O (platform::kIoBufferAlignment).
class AlignedBuffer {
public:
    explicit AlignedBuffer(size_t size);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    unsigned char* Data() { return m_data; }
    const unsigned char* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    Bytes ToBytes() const { return Bytes(m_data, m_data + m_size); }

private:
    unsigned char* m_data = nullptr;
    size_t m_size = 0;
};

// `size` bytes of a pattern in which every 8-byte word differs from its neighbours and from
// every other seed's: a sector copied to the wrong place, or not at all, shows.
Bytes Pattern(uint64_t size, uint32_t seed);
// "" when equal; else where the first difference lies and how many sectors differ.
std::string DescribeMismatch(const Bytes& expected, const Bytes& actual, uint32_t sectorSize);

// Whole-content access to a file or a fixture's block device (block devices with O_DIRECT,
// so no cache stands between the test and the device).
Bytes ReadAll(const std::string& path, uint64_t size);
void WriteAll(const std::string& path, const Bytes& content);
// A regular file holding `content`.
void WriteFile(const std::string& path, const Bytes& content);

struct LoopOptions {
    uint32_t sectorSize = 512;  // logical sector size (losetup --sector-size)
    bool directIo = false;      // losetup --direct-io=on; construction fails if it does not take
    bool partitionScan = false; // losetup --partscan: partition nodes appear as <node>p<k>
    bool readOnly = false;      // losetup --read-only
};

// A loop device attached over an existing file; detached at destruction (or by Detach).
// Handles on the device must be closed by then: the kernel lets an open device go only at
// its last close, and Detach waits for that (and fails after a few seconds).
class LoopAttachment {
public:
    LoopAttachment(const std::string& backingFile, LoopOptions options);
    ~LoopAttachment();
    LoopAttachment(const LoopAttachment&) = delete;
    LoopAttachment& operator=(const LoopAttachment&) = delete;

    const std::string& Node() const { return m_node; }  // "/dev/loop7"
    std::string KernelName() const;                     // "loop7"
    int DriveNumber() const;                            // its drive number (DrivePaths.h)
    std::string DrivePath() const;                      // "\\.\PHYSICALDRIVE<n>"
    // Detaches now and waits until the kernel has let the device go; idempotent.
    void Detach();

private:
    std::string m_backingFile;
    std::string m_node;
};

// A loop device over a new temporary backing file.
class LoopDevice {
public:
    LoopDevice(const Bytes& content, LoopOptions options = {});
    LoopDevice(uint64_t size, LoopOptions options = {});  // zero-filled
    ~LoopDevice();

    const std::string& Node() const { return m_attachment->Node(); }
    std::string KernelName() const { return m_attachment->KernelName(); }
    int DriveNumber() const { return m_attachment->DriveNumber(); }
    std::string DrivePath() const { return m_attachment->DrivePath(); }
    const std::string& BackingFile() const { return m_backingFile; }
    uint64_t Size() const { return m_size; }
    uint32_t SectorSize() const { return m_options.sectorSize; }
    const std::string& Folder() const { return m_dir.Path(); }
    // The device's whole content, read through the device.
    Bytes Content() const { return ReadAll(Node(), m_size); }

    // Detach, then attach the same backing file again (a new loop device, a new drive number).
    void Reattach();

private:
    TempDir m_dir;
    std::string m_backingFile;
    uint64_t m_size;
    LoopOptions m_options;
    std::unique_ptr<LoopAttachment> m_attachment;
};

// An ext4 file system made on a fixture's loop device and mounted under the device's folder;
// unmounted at destruction.
class MountedExt4 {
public:
    explicit MountedExt4(const LoopDevice& device);
    ~MountedExt4();
    MountedExt4(const MountedExt4&) = delete;
    MountedExt4& operator=(const MountedExt4&) = delete;
    const std::string& Path() const { return m_path; }
    void Unmount();
    // Unmounts it (lazily: a file still open in it stays usable through its handle) and mounts
    // it again at <device folder>/<name>, which Path() then gives.
    void MountAt(const std::string& name);

private:
    std::string m_path;
    std::string m_node;
    std::string m_folder;
};

struct FaultCounters {
    uint64_t reads = 0;
    uint64_t failedReads = 0;
    uint64_t writes = 0;
    uint64_t failedWrites = 0;
};

struct FaultDiskOptions {
    uint32_t sectorSize = 512;
};

// The fault-injecting disk: mw-faultdisk serving a temporary backing file, with a direct-I/O
// loop device over its disk file. Each request the device gets reaches the fault disk as it
// was made, so a bad sector costs exactly the requests that touch it (tools/faultdisk).
// Create it on the test's own thread: the daemon ends with the thread that started it.
// Declare it before any handle opened on it, so the handles are closed before it goes.
class FaultDisk {
public:
    explicit FaultDisk(const Bytes& content, FaultDiskOptions options = {});
    ~FaultDisk();
    FaultDisk(const FaultDisk&) = delete;
    FaultDisk& operator=(const FaultDisk&) = delete;

    const std::string& Node() const { return m_loop->Node(); }
    int DriveNumber() const { return m_loop->DriveNumber(); }
    std::string DrivePath() const { return m_loop->DrivePath(); }
    uint64_t Size() const { return m_size; }
    uint32_t SectorSize() const { return m_options.sectorSize; }
    const std::string& MountPoint() const { return m_mountPoint; }

    // Reads (writes) touching sectors first..first+count-1 fail with EIO.
    void FailReads(uint64_t first, uint64_t count = 1);
    void FailWrites(uint64_t first, uint64_t count = 1);
    // Those sectors work again; HealAll: every sector does.
    void Heal(uint64_t first, uint64_t count = 1);
    void HealAll();
    // Unplugged: every request fails with ENODEV, as a pulled-out disk's would. Replug ends it.
    void Unplug();
    void Replug();
    // What the disk was asked since it started.
    FaultCounters Counters() const;
    // The backing file's content (what was written, faults aside).
    Bytes BackingContent() const;
    // One raw control command (see tools/faultdisk).
    void Command(const std::string& line) const;

private:
    void StartDaemon();
    void StopDaemon();

    TempDir m_dir;
    FaultDiskOptions m_options;
    uint64_t m_size;
    std::string m_backingFile;
    std::string m_mountPoint;
    pid_t m_daemon = -1;
    std::unique_ptr<LoopAttachment> m_loop;
};

}  // namespace mwtest
