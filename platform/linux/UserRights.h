// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Linux only: file work of a root run with the rights of the user who controls a folder.
//
// A folder is reached from "/" one component at a time without following a link that
// neither root nor that one user made; the first folder or link on the way that is not
// root's names the user who controls everything below it. Root then handles the files in
// that folder with the user's file-system ids and groups (on the calling thread only, for
// the duration of a scope), so the kernel judges every open, create and rename as it would
// the user's own: a link or a hard link the user put anywhere leads nowhere the user could
// not write or read already.
#include "platform/linux/UniqueFd.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace platform::linux_rights {

// The ids the kernel checks file access with.
struct FileIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The user's ids and groups from the user database; a uid without a record gets
// fallbackGid and no further groups.
FileIdentity IdentityOf(uid_t uid, gid_t fallbackGid);

// Takes the identity's file-system ids and groups on this thread (when it is not null and
// the process runs as root) until the scope ends; the other threads keep theirs. Groups
// are set with the raw system call: the C library's setgroups changes every thread.
class ScopedFileIdentity {
public:
    explicit ScopedFileIdentity(const FileIdentity* identity);
    ~ScopedFileIdentity();
    ScopedFileIdentity(const ScopedFileIdentity&) = delete;
    ScopedFileIdentity& operator=(const ScopedFileIdentity&) = delete;
    // False when the ids could not be taken: nothing may be done then.
    bool Taken() const { return m_taken; }

private:
    bool m_switched = false;
    bool m_taken = true;
    std::vector<gid_t> m_savedGroups;
};

// A folder held by a descriptor (O_PATH), and whose rights its files are handled with.
struct PinnedFolder {
    linux_fd::UniqueFd fd;
    std::optional<FileIdentity> actAs;  // nullopt: this process's own
    int error = 0;                       // errno when it could not be reached
    // A link on the way that was not followed (error ELOOP), or a folder open to everyone.
    std::string refusedAt;
};

// Reaches <folder> (absolute; a relative one from the working folder) by the rules above.
PinnedFolder PinFolder(const std::string& folder);

// The folder part and the name part of a path ("." for a bare name).
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// Why a folder is not safe to keep a user's files in: not a folder, not the owner's, open to
// others. Empty when it is safe.
std::string FolderProblem(const struct stat& folder, uid_t owner);
// A real folder (no link) of <owner>'s, closed to everyone else.
bool IsPrivateFolder(const std::string& path, uid_t owner);

// Root's own private folders: the single-instance lock and socket of every root run, and the
// settings and logs of a run that may not use the user's folder.
inline constexpr const char* kRootRuntimeFolder = "/run/mirrorwell";
inline constexpr const char* kRootStateFolder = "/var/lib/mirrorwell";

// The folders above, made (0700) when missing; empty when one cannot be made or is not safe.
std::string RootRuntimeFolder();
std::string RootStateFolder();

}  // namespace platform::linux_rights
