// SPDX-License-Identifier: GPL-3.0-or-later
// The program folder's files on Linux: opened, read, created and renamed relative to a
// folder held by a descriptor, with the rights of the user who controls that folder, never
// through a link in the last component, permissions set on descriptors.
#include "platform/ProgramFolder.h"

#include "platform/linux/UniqueFd.h"
#include "platform/linux/DescriptorIo.h"
#include "platform/linux/UserRights.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using linux_fd::UniqueFd;
using linux_rights::PinnedFolder;
using linux_rights::ScopedFileIdentity;

constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen makes files
constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr const char* kTemporarySuffix = ".tmp";

using linux_fd::ReadAll;
using linux_fd::WriteAll;

// The folder of <path> held, and the rights to handle its files with taken on this thread.
class FolderAccess {
public:
    explicit FolderAccess(const std::string& path)
        : m_folder(linux_rights::PinFolder(linux_rights::FolderOf(path))),
          m_name(linux_rights::NameOf(path)),
          m_rights(m_folder.actAs ? &*m_folder.actAs : nullptr)
    {
    }
    // False (errno set) when the folder cannot be reached or the rights not taken.
    bool Ready() const
    {
        if (!m_folder.fd.Valid()) {
            errno = m_folder.error ? m_folder.error : EINVAL;
            return false;
        }
        if (!m_rights.Taken()) {
            errno = EPERM;
            return false;
        }
        if (m_name.empty() || m_name == "." || m_name == "..") {
            errno = EISDIR;
            return false;
        }
        return true;
    }
    int Folder() const { return m_folder.fd.Get(); }
    const std::string& Name() const { return m_name; }

private:
    PinnedFolder m_folder;
    std::string m_name;
    ScopedFileIdentity m_rights;
};

// Opens <name> in the folder without following a link and without waiting on a FIFO;
// a descriptor only for a regular file (errno EINVAL for anything else).
UniqueFd OpenRegular(int folder, const std::string& name, int flags, struct stat* info)
{
    UniqueFd fd(::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, kNewFileMode));
    if (!fd.Valid())
        return fd;
    if (::fstat(fd.Get(), info) != 0)
        return UniqueFd();
    if (!S_ISREG(info->st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    return fd;
}

}  // namespace

std::FILE* OpenFileForWrite(const std::string& path, bool append)
{
    const FolderAccess access(path);
    if (!access.Ready())
        return nullptr;
    struct stat info{};
    UniqueFd fd = OpenRegular(access.Folder(), access.Name(), O_WRONLY | O_CREAT | (append ? O_APPEND : 0), &info);
    if (!fd.Valid())
        return nullptr;
    if (::fcntl(fd.Get(), F_SETFL, append ? O_APPEND : 0) != 0 || (!append && ::ftruncate(fd.Get(), 0) != 0))
        return nullptr;
    std::FILE* stream = ::fdopen(fd.Get(), append ? "ab" : "wb");
    if (stream)
        fd.Release();
    return stream;
}

RegularFileContent ReadFileInFolder(const std::string& path, size_t maxBytes)
{
    const FolderAccess access(path);
    if (!access.Ready())
        return {errno == ENOENT || errno == ENOTDIR ? RegularFileRead::Missing : RegularFileRead::Failed, {}};
    struct stat info{};
    const UniqueFd fd = OpenRegular(access.Folder(), access.Name(), O_RDONLY, &info);
    if (!fd.Valid()) {
        if (errno == ENOENT)
            return {RegularFileRead::Missing, {}};
        return {errno == EINVAL ? RegularFileRead::NotRegular : RegularFileRead::Failed, {}};
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        return {RegularFileRead::TooLarge, {}};
    return ReadAll(fd.Get(), maxBytes);
}

bool ReplaceFileInFolder(const std::string& path, const std::string& content)
{
    const FolderAccess access(path);
    if (!access.Ready())
        return false;
    const int folder = access.Folder();
    mode_t mode = 0;  // an existing file's permissions, which the new one takes
    bool existing = false;
    {
        struct stat info{};
        // Opened for writing as the acting user: a file that user may not write stays.
        const UniqueFd old = OpenRegular(folder, access.Name(), O_WRONLY, &info);
        if (old.Valid()) {
            // No write bit: read-only even for the administrator, who could write it anyway.
            if ((info.st_mode & kWriteBits) == 0)
                return false;
            existing = true;
            mode = info.st_mode & kPermissionBits;
        } else if (errno != ENOENT) {
            return false;
        }
    }
    // A stale temporary file (or whatever was put under its name) goes first; the new one is
    // made exclusively, so nothing already there is written through.
    const std::string temporary = access.Name() + kTemporarySuffix;
    if (::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    UniqueFd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                         kNewFileMode));
    if (!fd.Valid())
        return false;
    const bool written = WriteAll(fd.Get(), content) && (!existing || ::fchmod(fd.Get(), mode) == 0) &&
                         ::fsync(fd.Get()) == 0 && ::close(fd.Release()) == 0;
    if (!written || ::renameat(folder, temporary.c_str(), folder, access.Name().c_str()) != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace platform
