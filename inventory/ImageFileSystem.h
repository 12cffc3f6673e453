// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file system that holds a job's image file, remembered at job start by an identity that
// survives unplugging (its UUID, else its device number), so that the image path can follow
// the file system when it is mounted again somewhere else: the old mount point at the start
// of the path is replaced by the new one.
#include <optional>
#include <string>

class CImageFileSystem {
public:
    // Remembers the file system of `imagePath` (a file not created yet counts by its folder).
    // A path whose file system has no identity (tmpfs, a network share) is remembered
    // without one and always stays as it is.
    void Remember(const std::string& imagePath);
    void Forget() { *this = CImageFileSystem(); }

    bool HasIdentity() const { return !m_identity.empty(); }
    const std::string& Identity() const { return m_identity; }
    // Where the file system was mounted at job start.
    const std::string& OriginalMountPoint() const { return m_mountPoint; }

    // The image path as it is to be opened now: under the file system's current mount point.
    // nullopt while a file system with an identity is mounted nowhere (with `onDrive`, a drive
    // number: nowhere from that disk; a copy of the disk has the same identity). Without an
    // identity, the remembered path unchanged.
    std::optional<std::string> CurrentPath(int onDrive = -1) const;

private:
    std::string m_path;          // as the job was given it
    std::string m_identity;
    std::string m_mountPoint;    // of the file system at Remember
    std::string m_inFileSystem;  // the path inside the file system, from its root
};
