#pragma once
// The program's folder: where the settings file and the two log files live.
// It is the executable's folder while that folder is writable and the program is not
// installed; for an installed program (in <prefix>/bin/ or <prefix>/libexec/mirrorwell/, with
// its data folder <prefix>/share/mirrorwell) or an unwritable folder it is
// ${XDG_STATE_HOME:-$HOME/.local/state}/mirrorwell, created on first use. A run as root on behalf of another user (started through pkexec or
// sudo) uses that user's ~/.local/state/mirrorwell, and the files it makes there belong to
// that user.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace platform {

// Full path of the running executable.
std::string ExecutablePath();
// The folder described above, without a trailing separator.
std::string ProgramFolder();
// ProgramFolder() + separator + fileName.
std::string ProgramFile(const std::string& fileName);

// A data file of the program (the user guide): beside the executable when it is there (a
// build), else in the installed data folder. The path beside the executable when neither
// holds it.
std::string ProgramDataFile(const std::string& fileName);

// The user a run works for.
struct UserAccount {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string home;
};
// The user who started this root run through pkexec (PKEXEC_UID) or sudo (SUDO_UID), when
// that is not root itself; nullopt for any other run.
std::optional<UserAccount> InvokingUser();
// <home>/.local/state/mirrorwell of the user, its missing folders made with the user's own
// rights (so they belong to the user and no link in the home folder leads elsewhere).
// Empty when it cannot be made.
std::string StateFolderOf(const UserAccount& user);

// Opens a file for writing, appending or from empty, as fopen's "ab" and "wb" do, but never
// through a symbolic link and only when it is a regular file. When root makes or opens the
// file in a folder that belongs to another user (a run under pkexec or sudo), the file is
// given to the folder's owner. nullptr with errno set when it cannot be opened.
std::FILE* OpenFileForWrite(const std::string& path, bool append);
// Gives a file the program has just made to the owner of its folder, by the same rule; a link
// in its place is never followed. True when nothing was to be done or it worked.
bool GiveToFolderOwner(const std::string& path);

}  // namespace platform
