// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and writing small files that must be plain files: a settings file is never read
// from, or written through, a device, a FIFO, a folder or a link to one of them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/DriveUse.h"

namespace platform {

enum class RegularFileRead {
    Read,        // the content is there
    Missing,     // nothing of that name
    NotRegular,  // a folder, FIFO, device, socket (links followed)
    TooLarge,    // more than the bound
    Failed,      // it could not be opened or read
};

struct RegularFileContent {
    RegularFileRead result = RegularFileRead::Failed;
    std::string bytes;
};

// The whole content of a regular file of at most maxBytes bytes. Opening never waits (a FIFO
// swapped in is seen for what it is) and nothing beyond maxBytes is read. Without
// <followLinks>, a link in the file's place is not followed (Failed).
RegularFileContent ReadRegularFile(const std::string& path, size_t maxBytes, bool followLinks = true);

// Writes a new file of that name with the content: created exclusively and never through a
// link, so that an object already there (a stale file, a link to a device) is never written.
// False when the name is taken or the write fails (a partial file is removed again).
bool CreateRegularFile(const std::string& path, const std::string& content, unsigned permissions);

// Replaces (or creates) `path` with `content` so that it is never seen half written (a job's
// rescue map): the content goes to "<path>.new", is made durable, and is renamed over the
// old file; then the folder is made durable. A crash or power loss at any moment leaves the
// old file or the new one. An error text, empty on success.
std::string ReplaceFileAtomically(const std::string& path, const std::string& content);
// Whether `path` can be replaced that way: the folder takes a new file, and the path is no
// folder or device. An error text, empty when it can; nothing is left behind either way.
std::string CheckReplaceable(const std::string& path);
// Whether the file may be changed: a write permission bit is set and the user may write it.
// A file without any write bit counts as read-only even for the administrator, who could
// otherwise write through any permission.
bool IsWritableFile(const std::string& path);

}  // namespace platform

// --- A job's image and map files ---
//
// An image file (written by image creation, read by a restore) and a map file are held open
// from the job's checks to its end: the checks look at the very descriptor the job uses, and
// nobody can swap another file in under the name between the two. The folder is resolved
// once (every component opened without following a link) and the file opened in it without
// following one either, so a link swapped in anywhere is refused, never written through.
// Each holds an open-file-description lock for the whole job: exclusive while a job writes the
// file, shared while a restore reads it, so two jobs never write one file, nor does one read
// what another writes.
namespace platform {

enum class JobFileLock {
    Shared,     // a restore reads it: other readers may, no writer
    Exclusive,  // a job writes it: nobody else
};

enum class JobFileState {
    Held,           // open and locked (or, for a file still to be made, its folder is held)
    Missing,        // nothing of that name (only when the file had to exist)
    FolderMissing,  // the folder cannot be opened (missing, a link in the way, no access)
    NotRegular,     // a folder, device, FIFO, socket or a link: never taken for a job's file
    InUse,          // another job holds it (the lock is taken)
    Changed,        // not the file the job was set up with (or the name no longer leads to it)
    Failed,         // anything else; `code` holds the system's error number
};

// The identity of a job's file that also holds across a re-plug of its disk: the inode, with
// the device number and the file system's own id (which, unlike the device number, keeps on
// a re-plug where the file system has a UUID of its own, such as ext4).
struct JobFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t fileSystemId = 0;
    // The same file, also after its file system was mounted again.
    bool SameFile(const JobFileIdentity& other) const;
};

class CJobFile {
public:
    struct Held {
        std::shared_ptr<CJobFile> file;  // null unless state is Held
        JobFileState state = JobFileState::Failed;
        int code = 0;
    };
    // Holds `path` (absolute, its folder free of links: ResolveImagePath). With `mayBeMissing`
    // a file that does not exist yet is fine: the folder is held, and Create makes the file.
    // Holding a lock never waits: a file another job holds is InUse at once.
    static Held Hold(const std::string& path, JobFileLock lock, bool mayBeMissing);

    ~CJobFile();
    CJobFile(const CJobFile&) = delete;
    CJobFile& operator=(const CJobFile&) = delete;

    const std::string& Path() const { return m_path; }
    JobFileLock Lock() const { return m_lock; }
    bool Exists() const { return m_fd >= 0; }
    // Of the open file (zeros before it exists) and of its folder.
    JobFileIdentity Identity() const { return m_identity; }
    FileIdentity FolderIdentity() const { return m_folderIdentity; }
    // The file's size now (fstat); -1 when it cannot be read or the file does not exist yet.
    int64_t Size() const;
    // Whether the folder still leads to this very file under its name (nothing was renamed
    // over it, nothing removed it). A file not made yet: whether nothing has taken the name.
    bool StillNamed() const;
    // Makes the file (exclusively in the held folder, never through a link), locks it and makes
    // its name durable (the folder is synced).
    // Changed when something has taken the name since it was checked.
    JobFileState Create(int& code);
    // Opens the file again at `path` (a disk that was re-plugged, maybe mounted elsewhere),
    // the old descriptor closed first; Changed, with nothing held, unless it is the same file.
    JobFileState Reopen(const std::string& path, int& code);
    // The file's content, at most maxBytes, read from the descriptor (a map being resumed).
    RegularFileContent Read(size_t maxBytes) const;
    // Replaces the content so that it is never seen half written (a map): it goes to
    // "<name>.new" in the held folder (made exclusively and locked), is made durable and is
    // renamed over the file, then the folder is made durable; the new file is the one held
    // from then on. An error text, empty on success; on failure the file in place is untouched.
    std::string Replace(const std::string& content);
    // Whether Replace can work: "<name>.new" is made exclusively in the held folder, `probe`
    // written to it and made durable, and it is removed again. An error text, empty when it
    // can (a full file system, a folder that takes no new file, something in the way).
    std::string CheckReplaceable(const std::string& probe) const;
    // A "<name>.new" that an earlier run left when it was ended while replacing the file: it
    // is removed when `isOwn` says its content is that run's (`removed` tells); a foreign file
    // in the way, or one that another job is writing, is refused (an error text). Files larger
    // than maxBytes are not ours.
    std::string ClearLeftover(const std::function<bool(const std::string&)>& isOwn, size_t maxBytes,
                              bool& removed);
    // The open descriptor (-1 before the file exists, or after a failed Reopen). Whoever
    // duplicates it shares the lock with it.
    int Handle() const { return m_fd; }

    // The text of a state for `path`, for the refusal that names it ("... is in use by
    // another job"); empty for Held.
    static std::string Describe(JobFileState state, const std::string& path, int code);

private:
    CJobFile(std::string path, JobFileLock lock) : m_path(std::move(path)), m_lock(lock) {}
    JobFileState OpenIn(bool mayBeMissing, int& code);
    void Close();

    std::string m_path;
    std::string m_name;  // the last component
    JobFileLock m_lock;
    int m_folderFd = -1;
    int m_fd = -1;
    JobFileIdentity m_identity;
    FileIdentity m_folderIdentity;
    // A root run handles the files of a folder another user controls with that user's ids
    // (the file-system ids of the calling thread, for each call): nullopt for its own.
    std::optional<uint32_t> m_actAsUid;
    uint32_t m_actAsGid = 0;
};

using JobFilePtr = std::shared_ptr<CJobFile>;

}  // namespace platform
