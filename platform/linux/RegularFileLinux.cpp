// SPDX-License-Identifier: GPL-3.0-or-later
// Small plain files on Linux: non-blocking opens, fstat before the first read, exclusive
// creation without following links, atomic replacement (write, fsync, rename, fsync of the
// folder).
#include "platform/RegularFile.h"

#include "platform/linux/UniqueFd.h"
#include "platform/linux/DescriptorIo.h"
#include "platform/linux/UserRights.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

using linux_fd::UniqueFd;

using linux_fd::ReadAll;
using linux_fd::WriteAll;

constexpr mode_t kReplacedFileMode = 0644;  // the umask still applies
// Added to the full path of the target, so the new file lies in the same folder: rename works only
// within one file system. Replacing, checking and ClearLeftover must agree on this name, or a
// leftover would not be found.
constexpr const char* kTemporarySuffix = ".new";

// The code is passed in rather than read from errno here, because callers often have to unlink or
// close something before they report, and that can change errno.
std::string SystemError(const std::string& what, const std::string& path, int code)
{
    return what + " " + path + ": " + std::strerror(code);
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d"; the result can be opened as a
// folder in each case.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty means no objection. That covers a path that does not exist or cannot be looked at, which
// the following open reports, and a link that leads to a regular file, since stat follows links.
std::string NotAPlainFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return path + " is not a regular file";
    return {};
}


}  // namespace

RegularFileContent ReadRegularFile(const std::string& path, size_t maxBytes, bool followLinks)
{
    // O_NOFOLLOW concerns the last component only; links in the folders above it are still
    // followed. A refused link gives ELOOP and so ends as Failed, not as Missing.
    const int noLinks = followLinks ? 0 : O_NOFOLLOW;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is checked on the open
    // descriptor afterwards.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | noLinks));
    if (fd.Get() < 0)
        return {errno == ENOENT || errno == ENOTDIR ? RegularFileRead::Missing : RegularFileRead::Failed, {}};
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return {RegularFileRead::Failed, {}};
    if (!S_ISREG(st.st_mode))
        return {RegularFileRead::NotRegular, {}};
    if (static_cast<uint64_t>(st.st_size) > maxBytes)
        return {RegularFileRead::TooLarge, {}};
    // The limit is passed on although the size was just checked, because the file may grow between
    // fstat and the read.
    return ReadAll(fd.Get(), maxBytes);
}

// With O_EXCL an existing file, or a link of that name, makes the open fail before the unlink
// below can be reached, so a file that was there already is not removed.
bool CreateRegularFile(const std::string& path, const std::string& content, unsigned permissions)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                 static_cast<mode_t>(permissions)));
    if (fd.Get() < 0)
        return false;
    const bool written = WriteAll(fd.Get(), content);
    // Closed by hand because some file systems report a failed write only at close. Release gives
    // up the descriptor first, so that it is not closed a second time.
    const bool closed = ::close(fd.Release()) == 0;
    if (written && closed)
        return true;
    ::unlink(path.c_str());  // our own partial file; the caller reports the failure
    return false;
}

// A reader of the path sees either the old content or the new, not a half-written file: "/d/a.txt"
// is written as "/d/a.txt.new" and then renamed over. The result is empty on success, otherwise
// the reason.
std::string ReplaceFileAtomically(const std::string& path, const std::string& content)
{
    if (std::string error = NotAPlainFile(path); !error.empty())
        return error;
    const std::string temporary = path + kTemporarySuffix;
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                 kReplacedFileMode));
    if (fd.Get() < 0)
        return SystemError("cannot create", temporary, errno);
    // The data must reach the disk before the rename; otherwise a crash could leave the name
    // leading to an empty or partial file. The conditions stop at the first failure, so errno
    // belongs to that step.
    if (!WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0) {
        // Saved before unlink, which may overwrite errno.
        const int code = errno;
        ::unlink(temporary.c_str());
        return SystemError("cannot write", temporary, code);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return SystemError("cannot rename to", path, code);
    }
    // The rename is durable once the folder is.
    const std::string folder = FolderOf(path);
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // At this point the new content is already under the name. An error from here means that the
    // change might not survive a crash, not that the old file is still there.
    if (dir.Get() < 0 || ::fsync(dir.Get()) != 0)
        return SystemError("cannot make durable the folder", folder, errno);
    return {};
}

// Tries the first step of a replacement, making the new file in the same folder, and removes it
// again. The file at the path itself is not opened or changed.
std::string CheckReplaceable(const std::string& path)
{
    if (std::string error = NotAPlainFile(path); !error.empty())
        return error;
    const std::string temporary = path + kTemporarySuffix;
    // Created exclusively: a file of that name that is not ours is never touched.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                 kReplacedFileMode));
    if (fd.Get() < 0) {
        if (errno == EEXIST)
            return temporary + " is in the way: remove it first";
        return SystemError("cannot create", temporary, errno);
    }
    ::unlink(temporary.c_str());
    return {};
}

bool IsWritableFile(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // Root passes faccessat even on a file without write permission. Looking at the mode bits
    // first makes a 0444 file count as not writable for root too.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// --- A job's image and map files ---

namespace {

// O_PATH gives a handle to start further lookups from and needs no read permission on the folder.
// Such a descriptor cannot be synced, which is why SyncFolder opens the folder again.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens an absolute folder one component at a time, never following a link: a link anywhere
// on the way fails with ENOTDIR or ELOOP.
UniqueFd OpenFolderWithoutLinks(const std::string& folder, int& code)
{
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid() || folder.empty() || folder[0] != '/') {
        code = fd.Valid() ? EINVAL : errno;
        return UniqueFd();
    }
    // For "/a//b" the parts are "", "a", "" and "b"; the empty ones are skipped, so doubled and
    // trailing slashes do no harm. At the last part find returns npos, min turns it into the
    // length, and the loop ends.
    size_t at = 0;
    while (at < folder.size()) {
        const size_t end = std::min(folder.find('/', at), folder.size());
        const std::string part = folder.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Looked up in the folder opened just before, not by the whole path, so a folder already
        // passed cannot be exchanged for another while the walk goes on.
        UniqueFd next(::openat(fd.Get(), part.c_str(), kFolderFlags));
        if (!next.Valid()) {
            code = errno;
            return UniqueFd();
        }
        fd = std::move(next);
    }
    return fd;
}

// True when the lock is held, or when the file system keeps no locks at all (some network and
// FUSE file systems): a job there runs unlocked, as it would anyway. False with errno set
// (EAGAIN or EACCES: another job holds it).
bool LockFile(int fd, JobFileLock lock)
{
    // Zeroed because F_OFD_SETLK demands l_pid to be 0, and because a start and length of 0 mean
    // the whole file.
    struct flock range {};
    range.l_type = lock == JobFileLock::Exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;  // the whole file, also what it grows to
    // An open-file-description lock belongs to this open, not to the process: closing another
    // descriptor of the same file does not drop it, and two opens within one process exclude each
    // other. The call does not wait.
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
        return true;
    return errno == ENOLCK || errno == EOPNOTSUPP;
}

std::optional<JobFileIdentity> IdentityOf(int fd, int& code)
{
    struct stat st {};
    struct statfs fs {};
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) {
        code = errno;
        return std::nullopt;
    }
    // f_fsid has no portable fields to read, so its bytes are copied. Starting from 0 keeps the
    // rest defined should it be shorter than 64 bits.
    uint64_t fsid = 0;
    std::memcpy(&fsid, &fs.f_fsid, std::min(sizeof fsid, sizeof fs.f_fsid));
    return JobFileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), fsid};
}

// An inode number is unique only within its device, so both are compared. The file system id is
// left out, as a stat result does not carry it.
bool SameEntry(const struct stat& st, const JobFileIdentity& identity)
{
    return static_cast<uint64_t>(st.st_dev) == identity.device && static_cast<uint64_t>(st.st_ino) == identity.inode;
}

// Removes `name` from the folder only while it still is the file `fd` holds.
void UnlinkIfStill(int folderFd, const std::string& name, int fd)
{
    // The name is looked at without following a link, so a link put there meanwhile is compared as
    // itself and stays.
    struct stat named {};
    struct stat held {};
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlinkat(folderFd, name.c_str(), 0);
}

bool SyncFolder(int folderFd)
{
    // "." relative to the O_PATH handle reaches the very same folder, even if it was renamed
    // since, with a descriptor that fsync accepts.
    UniqueFd folder(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.Valid() && ::fsync(folder.Get()) == 0;
}

// Whose rights the files of a folder are handled with in a root run: the user who controls
// the folder (the first owner other than root on the way to it), or, where the way cannot
// tell, the folder's owner when that is not root. Nothing for a run that is not root's, or
// a folder of root's.
std::optional<std::pair<uint32_t, uint32_t>> ControllerOf(const std::string& folderPath, const struct stat& folder)
{
    if (::geteuid() != 0)
        return std::nullopt;
    // PinFolder goes by the path again, so its answer counts only if it reached the folder that is
    // already open; device and inode are compared for that. Otherwise the owner of the open folder
    // decides.
    const linux_rights::PinnedFolder pinned = linux_rights::PinFolder(folderPath);
    struct stat pinnedStat {};
    if (pinned.fd.Valid() && ::fstat(pinned.fd.Get(), &pinnedStat) == 0 && pinnedStat.st_dev == folder.st_dev &&
        pinnedStat.st_ino == folder.st_ino) {
        if (!pinned.actAs)
            return std::nullopt;
        return std::make_pair(static_cast<uint32_t>(pinned.actAs->uid), static_cast<uint32_t>(pinned.actAs->gid));
    }
    if (folder.st_uid == 0)
        return std::nullopt;
    return std::make_pair(static_cast<uint32_t>(folder.st_uid), static_cast<uint32_t>(folder.st_gid));
}

// The file-system ids of a folder's controller on this thread while it lives.
class AsController {
public:
    AsController(const std::optional<uint32_t>& uid, uint32_t gid)
        : m_identity(uid ? std::optional(linux_rights::IdentityOf(*uid, gid)) : std::nullopt),
          m_rights(m_identity ? &*m_identity : nullptr)
    {
    }
    // To be asked before any file is touched: the methods of CJobFile give up with EPERM when it
    // is false, rather than go on with the wrong rights.
    bool Taken() const { return m_rights.Taken(); }

private:
    // Must stay declared before m_rights, which receives a pointer to it: members are built in
    // this order and destroyed in reverse.
    std::optional<linux_rights::FileIdentity> m_identity;
    linux_rights::ScopedFileIdentity m_rights;
};

// The new file of a replacement (<name>.new), made exclusively beside the job file; an empty
// descriptor and the reason when it cannot be.
UniqueFd CreateNewBeside(int folderFd, const std::string& temporary, const std::string& temporaryPath,
                         std::string& error)
{
    // Readable as well as writable, because a shared lock needs a descriptor open for reading and
    // an exclusive one needs writing, and because Replace keeps this descriptor as the job's file.
    UniqueFd fd(::openat(folderFd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                         kReplacedFileMode));
    if (!fd.Valid())
        error = errno == EEXIST ? temporaryPath + " is in the way: remove it first"
                                : SystemError("cannot create", temporaryPath, errno);
    return fd;
}

}  // namespace

// Closing the file also gives up its lock. The descriptors become -1, so a second call does
// nothing.
void CJobFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_fd = -1;
    m_folderFd = -1;
}

// Descriptors stay in locals until everything has succeeded, so an early return closes them and
// drops the lock. With mayBeMissing, Held can also mean that only the folder is held and m_fd is
// still -1; Create then makes the file.
JobFileState CJobFile::OpenIn(bool mayBeMissing, int& code)
{
    const size_t slash = m_path.rfind('/');
    // Needs a slash with a name after it: "a.img" and "/d/" both fail with EINVAL. A relative path
    // with a slash, such as "d/a.img", is turned down later by OpenFolderWithoutLinks.
    if (slash == std::string::npos || slash + 1 >= m_path.size()) {
        code = EINVAL;
        return JobFileState::Failed;
    }
    m_name = m_path.substr(slash + 1);
    if (m_name == "." || m_name == "..") {
        code = EISDIR;
        return JobFileState::NotRegular;
    }
    const std::string folderPath = slash == 0 ? "/" : m_path.substr(0, slash);
    UniqueFd folder = OpenFolderWithoutLinks(folderPath, code);
    if (!folder.Valid())
        return JobFileState::FolderMissing;
    struct stat folderStat {};
    if (::fstat(folder.Get(), &folderStat) != 0) {
        code = errno;
        return JobFileState::FolderMissing;
    }
    m_folderIdentity = FileIdentity{static_cast<uint64_t>(folderStat.st_dev), static_cast<uint64_t>(folderStat.st_ino)};
    const std::optional<std::pair<uint32_t, uint32_t>> controller = ControllerOf(folderPath, folderStat);
    // Kept in the object so that Create, Replace and the other writing methods take the same
    // rights later; the ones taken here end with this call.
    m_actAsUid = controller ? std::optional<uint32_t>(controller->first) : std::nullopt;
    m_actAsGid = controller ? controller->second : 0;
    const AsController rights(m_actAsUid, m_actAsGid);
    if (!rights.Taken()) {
        code = EPERM;
        return JobFileState::Failed;
    }

    // What the name is, looked at before anything is opened: a device or FIFO is never opened.
    struct stat named {};
    if (::fstatat(folder.Get(), m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        code = errno;
        if (code != ENOENT)
            return JobFileState::Failed;
        if (!mayBeMissing)
            return JobFileState::Missing;
        m_folderFd = folder.Release();
        return JobFileState::Held;
    }
    if (!S_ISREG(named.st_mode))
        return JobFileState::NotRegular;
    // An exclusive lock is a write lock and needs a descriptor open for writing, so a read-only
    // file cannot be held exclusively.
    const int access = m_lock == JobFileLock::Exclusive ? O_RDWR : O_RDONLY;
    // The name may have been exchanged since the look above: O_NONBLOCK keeps a FIFO from blocking
    // the open and O_NOFOLLOW turns a link into ELOOP. A name that has vanished counts as Changed,
    // not as Missing.
    UniqueFd fd(::openat(folder.Get(), m_name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) {
        code = errno;
        return code == ELOOP ? JobFileState::NotRegular : code == ENOENT ? JobFileState::Changed : JobFileState::Failed;
    }
    const std::optional<JobFileIdentity> identity = IdentityOf(fd.Get(), code);
    if (!identity)
        return JobFileState::Failed;
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0) {
        code = errno;
        return JobFileState::Failed;
    }
    // Swapped between the look and the open.
    if (!S_ISREG(opened.st_mode) || !SameEntry(named, *identity))
        return JobFileState::Changed;
    if (!LockFile(fd.Get(), m_lock)) {
        code = errno;
        return code == EAGAIN || code == EACCES ? JobFileState::InUse : JobFileState::Failed;
    }
    // A job that held the file until it replaced it under the name: the lock is on a file
    // that the name no longer leads to.
    if (::fstatat(folder.Get(), m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(named, *identity))
        return JobFileState::Changed;
    // O_NONBLOCK was wanted for the open alone; the descriptor goes on with ordinary blocking
    // reads and writes.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        code = errno;
        return JobFileState::Failed;
    }
    m_identity = *identity;
    m_fd = fd.Release();
    m_folderFd = folder.Release();
    return JobFileState::Held;
}

int64_t CJobFile::Size() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

// True in two cases: the name still leads to the held file, or no file is held and the name is
// still free. A look that fails for a reason other than ENOENT counts as no.
bool CJobFile::StillNamed() const
{
    if (m_folderFd < 0)
        return false;
    struct stat named {};
    if (::fstatat(m_folderFd, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return m_fd < 0 && errno == ENOENT;
    return m_fd >= 0 && SameEntry(named, m_identity);
}

// Follows an OpenIn that held the folder without a file. If a file is held already, nothing is
// made. EEXIST means that someone else took the name since then, hence Changed.
JobFileState CJobFile::Create(int& code)
{
    if (m_folderFd < 0) {
        code = EBADF;
        return JobFileState::Failed;
    }
    if (m_fd >= 0)
        return JobFileState::Held;
    const AsController rights(m_actAsUid, m_actAsGid);
    if (!rights.Taken()) {
        code = EPERM;
        return JobFileState::Failed;
    }
    UniqueFd fd(::openat(m_folderFd, m_name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kReplacedFileMode));
    if (!fd.Valid()) {
        code = errno;
        return code == EEXIST ? JobFileState::Changed : JobFileState::Failed;
    }
    const std::optional<JobFileIdentity> identity = IdentityOf(fd.Get(), code);
    if (!identity)
        return JobFileState::Failed;
    if (!LockFile(fd.Get(), m_lock)) {
        code = errno;
        // Removed while the descriptor is still open: the open file keeps its inode from being
        // reused, which makes the comparison in UnlinkIfStill reliable.
        UnlinkIfStill(m_folderFd, m_name, fd.Get());
        return code == EAGAIN || code == EACCES ? JobFileState::InUse : JobFileState::Failed;
    }
    // The file's name is durable before anything is written into it.
    if (!SyncFolder(m_folderFd)) {
        code = errno;
        UnlinkIfStill(m_folderFd, m_name, fd.Get());
        return JobFileState::Failed;
    }
    m_identity = *identity;
    m_fd = fd.Release();
    return JobFileState::Held;
}

RegularFileContent CJobFile::Read(size_t maxBytes) const
{
    const int64_t size = Size();
    if (size < 0)
        return {RegularFileRead::Failed, {}};
    if (static_cast<uint64_t>(size) > maxBytes)
        return {RegularFileRead::TooLarge, {}};
    return ReadAll(m_fd, maxBytes);
}

// On an error before the rename, the old file remains held and locked, and the new one is removed.
// After the rename the object holds the new file, even if syncing the folder then fails and an
// error is returned.
std::string CJobFile::Replace(const std::string& content)
{
    if (m_folderFd < 0)
        return SystemError("cannot write", m_path, EBADF);
    const AsController rights(m_actAsUid, m_actAsGid);
    if (!rights.Taken())
        return SystemError("cannot write", m_path, EPERM);
    const std::string temporary = m_name + kTemporarySuffix;
    const std::string temporaryPath = m_path + kTemporarySuffix;
    std::string error;
    UniqueFd fd = CreateNewBeside(m_folderFd, temporary, temporaryPath, error);
    if (!fd.Valid())
        return error;
    int code = 0;
    // Locked before the rename, so the file is already held when it appears under the job's name.
    // Another job that opens the name at once finds it in use.
    if (!LockFile(fd.Get(), m_lock))
        code = errno;
    else if (!WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0)
        code = errno;
    else if (::renameat(m_folderFd, temporary.c_str(), m_folderFd, m_name.c_str()) != 0)
        code = errno;
    if (code != 0) {
        UnlinkIfStill(m_folderFd, temporary, fd.Get());
        return SystemError(code == EAGAIN ? "another job holds" : "cannot write", temporaryPath, code);
    }
    if (const std::optional<JobFileIdentity> identity = IdentityOf(fd.Get(), code))
        m_identity = *identity;
    // The old file is let go only after the rename. A job that gets its lock now finds in OpenIn
    // that the name leads to another file, and reports Changed.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd.Release();
    // The rename is durable once the folder is.
    if (!SyncFolder(m_folderFd))
        return SystemError("cannot make durable the folder of", m_path, errno);
    return {};
}

// Writes the probe and syncs it, so a full disk or a quota shows up here as well as missing
// permission. The job's own file is not touched.
std::string CJobFile::CheckReplaceable(const std::string& probe) const
{
    if (m_folderFd < 0)
        return SystemError("cannot write", m_path, EBADF);
    const AsController rights(m_actAsUid, m_actAsGid);
    if (!rights.Taken())
        return SystemError("cannot write", m_path, EPERM);
    const std::string temporary = m_name + kTemporarySuffix;
    const std::string temporaryPath = m_path + kTemporarySuffix;
    std::string error;
    UniqueFd fd = CreateNewBeside(m_folderFd, temporary, temporaryPath, error);
    if (!fd.Valid())
        return error;
    const bool written = WriteAll(fd.Get(), probe) && ::fsync(fd.Get()) == 0;
    // Taken before the unlink can change errno; it has a meaning only when the write or the sync
    // failed.
    const int code = errno;
    UnlinkIfStill(m_folderFd, temporary, fd.Get());
    return written ? std::string() : SystemError("cannot write", temporaryPath, code);
}

// Empty with removed false means that there was nothing to clear; empty with removed true means
// that a leftover was deleted. The file is deleted only if isOwn recognises its whole content.
std::string CJobFile::ClearLeftover(const std::function<bool(const std::string&)>& isOwn, size_t maxBytes,
                                    bool& removed)
{
    removed = false;
    if (m_folderFd < 0)
        return {};
    const AsController rights(m_actAsUid, m_actAsGid);
    if (!rights.Taken())
        return SystemError("cannot look at", m_path + kTemporarySuffix, EPERM);
    const std::string temporary = m_name + kTemporarySuffix;
    const std::string temporaryPath = m_path + kTemporarySuffix;
    const std::string inTheWay = temporaryPath + " is in the way: remove it first";
    struct stat named {};
    if (::fstatat(m_folderFd, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::string() : SystemError("cannot look at", temporaryPath, errno);
    // Type and size are judged before the open, so a device is not opened and a file too large to
    // be read whole is left alone.
    if (!S_ISREG(named.st_mode) || static_cast<uint64_t>(named.st_size) > maxBytes)
        return inTheWay;
    UniqueFd fd(::openat(m_folderFd, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid())
        return SystemError("cannot open", temporaryPath, errno);
    // A job that is replacing the file right now holds its new file exclusively.
    if (!LockFile(fd.Get(), JobFileLock::Shared))
        return temporaryPath + " is in use by another job";
    const RegularFileContent content = ReadAll(fd.Get(), maxBytes);
    if (content.result == RegularFileRead::Failed)
        return SystemError("cannot read", temporaryPath, errno);
    // Content that was not read completely cannot be judged by isOwn, so it is treated like a
    // stranger's file.
    if (content.result != RegularFileRead::Read || !isOwn(content.bytes))
        return inTheWay;
    UnlinkIfStill(m_folderFd, temporary, fd.Get());
    struct stat after {};
    // UnlinkIfStill does not say whether it removed anything. If the name is still there, the
    // unlink failed or another file has taken its place, and a replacement would fail on it.
    if (::fstatat(m_folderFd, temporary.c_str(), &after, AT_SYMLINK_NOFOLLOW) == 0)
        return inTheWay;
    removed = true;
    return {};
}

}  // namespace platform
