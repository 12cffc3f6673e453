// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's folder: where the settings file and the two log files live.
// It is the executable's folder while that folder is writable and the program is not
// installed; for an installed program (in <prefix>/bin/ or <prefix>/libexec/mirrorwell/, with
// its data folder <prefix>/share/mirrorwell) or an unwritable folder it is
// ${XDG_STATE_HOME:-$HOME/.local/state}/mirrorwell, created on first use. A run as root on
// behalf of another user (started through pkexec or sudo) uses that user's
// ~/.local/state/mirrorwell, handled with that user's rights; where that folder is not safe to
// use (a link, another user's, open to others) the program says so once and keeps this run's
// files in root's /var/lib/mirrorwell. A root run never takes these folders from the
// environment unless root itself started it.
#include "platform/RegularFile.h"
#include "platform/RunUser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Full path of the running executable.
std::string ExecutablePath();
// The folder described above, without a trailing separator. Chosen once per run (the first
// call says, through the message-box service, when the user's folder was not safe to use),
// so every file of the run goes to the same place.
std::string ProgramFolder();
// ProgramFolder() + separator + fileName.
std::string ProgramFile(const std::string& fileName);

// A data file of the program (the user guide): beside the executable when it is there (a
// build), else in the installed data folder. The path beside the executable when neither
// holds it.
std::string ProgramDataFile(const std::string& fileName);

// Whom a root run works for: UserAccount, InvokingUser() (platform/RunUser.h).

// <home>/.local/state/mirrorwell of the user, its missing folders made with the user's own
// rights (so they belong to the user and no link in the home folder leads elsewhere). Empty
// when it cannot be made or is not safe to use: it must be a real folder (reached without
// a link), the user's, and closed to everyone else; <problem> then says why.
std::string StateFolderOf(const UserAccount& user, std::string* problem = nullptr);

// Files of the program folder (settings, job logs), and any file in a folder of another
// user: a root run handles them with the rights of the user who controls the folder (the
// first owner other than root on the way to it), so the kernel judges each open, create and
// rename as it would the user's own. The last component is never a link, and nothing but a
// regular file is read or written.

// Opens a file for writing, appending or from empty, as fopen's "ab" and "wb" do. nullptr
// with errno set when it cannot be opened.
std::FILE* OpenFileForWrite(const std::string& path, bool append);
// The whole content of such a file of at most maxBytes bytes.
RegularFileContent ReadFileInFolder(const std::string& path, size_t maxBytes);
// Replaces the file (or creates it) with <content> so that it is never seen half written: a
// temporary file beside it, made exclusively, given the old file's permissions on its
// descriptor, then renamed over it. False when it cannot be written, or when the file is
// read-only (no write permission bit, or one the acting user may not write) or not a
// regular file; the old file is left as it was then.
bool ReplaceFileInFolder(const std::string& path, const std::string& content);

}  // namespace platform
