// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Partitions, file systems and mounts on test devices: a disk image with one partition, its
// partition on a loop device, a file system made and mounted on a partition, and a tmpfs
// mount. Each undoes what it did at destruction, also when the test failed.
#include "tests/support/devices/BlockDevices.h"

#include <string>

namespace mwtest {

// A disk image of `size` bytes holding an MBR with one Linux partition from sector 2048 on.
mwtest::Bytes ImageWithOnePartition(uint64_t size);

// The node of the partition of ImageWithOnePartition on a loop device attached with
// partition scan ("/dev/loop3p1"). Kernels that read no partition tables get the partition
// added by hand (BLKPG), as partx would. Throws when the partition cannot be had.
std::string FirstPartition(const std::string& loopNode, uint64_t diskBytes);

// A file system of `type` ("ext4", "vfat") made on `node` and mounted on a new folder under
// `parent`.
class MountedFileSystem {
public:
    MountedFileSystem(const std::string& node, const std::string& parent, const std::string& type = "ext4");
    ~MountedFileSystem();
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;
    const std::string& Path() const { return m_path; }
    void Unmount();
    // Unmounts it and mounts it again at the same place: what it holds is read from the disk.
    void Remount();

private:
    std::string m_path;
    std::string m_node;
    std::string m_type;
    bool m_mounted = false;
};

// A tmpfs of `size` (mount's size option: "1m", "64k") mounted on a new temporary folder.
class MountedTmpfs {
public:
    explicit MountedTmpfs(const std::string& size = "1m");
    ~MountedTmpfs();
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;
    const std::string& Path() const { return m_path; }

private:
    mwtest::TempDir m_dir;
    std::string m_path;
};

// The UUID in an ext4 superblock on `node`, as "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
std::string Ext4Uuid(const std::string& node);

}  // namespace mwtest
