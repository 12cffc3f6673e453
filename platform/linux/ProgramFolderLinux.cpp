// SPDX-License-Identifier: GPL-3.0-or-later
// The program folder on Linux: the executable's folder, or the per-user state folder for an
// installed program and one in a folder the user cannot write, made and checked with the
// rights of the user it is for; root's own folder where that one is not safe to use.
#include "platform/ProgramFolder.h"

#include "platform/MessageBox.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/UserRights.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using linux_fd::UniqueFd;

constexpr const char* kSelfExe = "/proc/self/exe";
constexpr const char* kStateFolderName = "mirrorwell";
constexpr const char* kStateSubfolder = "/.local/state";
constexpr const char* kInstalledDataFolder = "/share/mirrorwell";
constexpr const char* kInstalledProgramFolder = "/libexec/mirrorwell";
constexpr mode_t kStateFolderMode = 0700;
constexpr uid_t kRoot = 0;
constexpr const char* kWarningCaption = "Warning";

std::string FolderOf(const std::string& path)
{
    return linux_rights::FolderOf(path);
}

bool IsWritableFolder(const std::string& folder)
{
    // AT_EACCESS: judge with the effective ids, the ones the log and settings writes use.
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A root run that another user started has that user's environment: its folders are
// root's own from the user database then.
bool TrustsEnvironment()
{
    return geteuid() != kRoot || !StartedByAnotherUser(ThisRunsOrigin());
}

std::string HomeFolder()
{
    if (TrustsEnvironment()) {
        if (const char* home = std::getenv("HOME"); home && home[0] == '/')
            return home;
    }
    const std::optional<UserAccount> self = UserOf(geteuid());
    return self ? self->home : std::string();
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path == "/" ? std::string() : path;
}

// ${XDG_STATE_HOME:-$HOME/.local/state}; a relative XDG_STATE_HOME is ignored, as the
// base-directory rules ask.
std::string StateHome()
{
    if (TrustsEnvironment()) {
        if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
            return state;
    }
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    return WithoutTrailingSlashes(home) + kStateSubfolder;
}

std::string Describe(const linux_rights::PinnedFolder& pinned, const std::string& folder)
{
    if (pinned.error == ELOOP)
        return pinned.refusedAt == folder ? "it is a symbolic link"
                                          : "it is reached through the symbolic link " + pinned.refusedAt;
    if (pinned.error == ENOTDIR && pinned.refusedAt == folder)
        return "it is not a folder";
    if (!pinned.refusedAt.empty() && pinned.refusedAt != folder)
        return pinned.refusedAt + " belongs to another user or is open to everyone";
    if (pinned.error == EACCES)
        return "it belongs to another user or is open to everyone";
    return std::strerror(pinned.error);
}

// The folders below <base> on the way to <folder>, <folder> last; empty when <folder> does
// not lie below <base>.
std::vector<std::string> NamesBelow(const std::string& base, const std::string& folder)
{
    const std::string prefix = base == "/" ? base : base + "/";
    if (!folder.starts_with(prefix) || folder.size() == prefix.size())
        return {};
    std::vector<std::string> names;
    std::string rest = folder.substr(prefix.size());
    for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
        if (slash > 0)
            names.push_back(rest.substr(0, slash));
        rest.erase(0, slash + 1);
    }
    if (!rest.empty())
        names.push_back(rest);
    return names;
}

// The deepest folder on the way to <folder> that exists (the file system's root at worst).
std::string DeepestExisting(const std::string& folder)
{
    std::string existing = folder;
    while (existing != "/") {
        const linux_rights::PinnedFolder pinned = linux_rights::PinFolder(existing);
        if (pinned.fd.Valid() || pinned.error != ENOENT)
            return existing;
        existing = FolderOf(existing);
    }
    return existing;
}

// Makes the folders below <base> on the way to <folder> with the rights of the user who
// controls <base>, each one opened without following a link, then checks the folder: empty
// <problem> when it is a real folder of <owner>'s, closed to others (checked only when
// <check>).
bool MakeFolder(const std::string& base, const std::string& folder, uid_t owner, bool check, std::string* problem)
{
    const std::vector<std::string> names = NamesBelow(base, folder);
    const linux_rights::PinnedFolder pinned = linux_rights::PinFolder(base);
    if (names.empty() || !pinned.fd.Valid()) {
        *problem = names.empty() ? std::string("it is not a folder") : Describe(pinned, base);
        return false;
    }
    const linux_rights::ScopedFileIdentity rights(pinned.actAs ? &*pinned.actAs : nullptr);
    if (!rights.Taken()) {
        *problem = "its owner's rights could not be taken";
        return false;
    }
    UniqueFd at(fcntl(pinned.fd.Get(), F_DUPFD_CLOEXEC, 0));
    std::string reached = base == "/" ? std::string() : base;
    for (const std::string& name : names) {
        reached += "/" + name;
        if (!at.Valid() || (mkdirat(at.Get(), name.c_str(), kStateFolderMode) != 0 && errno != EEXIST)) {
            *problem = std::strerror(errno);
            return false;
        }
        UniqueFd next(openat(at.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) {
            linux_rights::PinnedFolder refused;
            refused.error = errno;
            // O_PATH with O_NOFOLLOW stops at a link as at anything else that is no folder.
            struct stat entry{};
            if (fstatat(at.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
                refused.error = ELOOP;
            refused.refusedAt = reached;
            *problem = Describe(refused, folder);
            return false;
        }
        at = std::move(next);
    }
    struct stat info{};
    if (fstat(at.Get(), &info) != 0) {
        *problem = std::strerror(errno);
        return false;
    }
    if (check)
        *problem = linux_rights::FolderProblem(info, owner);
    return problem->empty();
}

// An installed program lies in <prefix>/bin/, or in <prefix>/libexec/mirrorwell/ behind its
// launcher; the data folder is <prefix>/share/mirrorwell.
std::string InstalledDataFolder(const std::string& executableFolder)
{
    const std::string_view libexec(kInstalledProgramFolder);
    if (executableFolder.ends_with(libexec))
        return executableFolder.substr(0, executableFolder.size() - libexec.size()) + kInstalledDataFolder;
    return FolderOf(executableFolder) + kInstalledDataFolder;
}

bool IsInstalled(const std::string& executableFolder)
{
    return IsFolder(InstalledDataFolder(executableFolder));
}

// The executable's folder of a build serves a root run when root or the user the run is for
// controls it; a folder of a third user's is left to them.
bool MayKeepFilesBesideProgram(const std::string& folder)
{
    if (IsInstalled(folder) || !IsWritableFolder(folder))
        return false;
    if (geteuid() != kRoot)
        return true;
    const linux_rights::PinnedFolder pinned = linux_rights::PinFolder(folder);
    if (!pinned.fd.Valid())
        return false;
    if (!pinned.actAs)
        return true;
    const std::optional<UserAccount> invoker = InvokingUser();
    return invoker && invoker->uid == pinned.actAs->uid;
}

struct FolderChoice {
    std::string folder;
    std::string warning;  // said once when the preferred folder was not safe
};

FolderChoice ChooseProgramFolder()
{
    const std::string executable = ExecutablePath();
    if (!executable.empty() && MayKeepFilesBesideProgram(FolderOf(executable)))
        return {FolderOf(executable), {}};

    std::string problem;
    if (geteuid() != kRoot) {
        const std::string stateHome = StateHome();
        if (stateHome.empty())
            return {executable.empty() ? std::string(".") : FolderOf(executable), {}};
        // A folder that cannot be made is still returned: the log and settings writes then
        // fail and report it the way they report any unwritable folder.
        const std::string folder = stateHome + "/" + kStateFolderName;
        MakeFolder(DeepestExisting(stateHome), folder, geteuid(), false, &problem);
        return {folder, {}};
    }

    std::string preferred;
    if (const std::optional<UserAccount> invoker = InvokingUser()) {
        preferred = StateFolderOf(*invoker, &problem);
        if (!preferred.empty())
            return {preferred, {}};
        preferred = WithoutTrailingSlashes(invoker->home) + kStateSubfolder + "/" + kStateFolderName;
    } else if (const std::string stateHome = StateHome(); !stateHome.empty()) {
        preferred = stateHome + "/" + kStateFolderName;
        if (MakeFolder(DeepestExisting(stateHome), preferred, kRoot, true, &problem))
            return {preferred, {}};
    } else {
        problem = "there is no home folder";
    }
    const std::string fallback = linux_rights::RootStateFolder();
    const std::string used = fallback.empty() ? std::string(linux_rights::kRootStateFolder) : fallback;
    return {used, "The folder " + preferred + " is not safe to use: " + problem + ". This run keeps its settings and logs in " +
                      used + "."};
}

}  // namespace

std::string StateFolderOf(const UserAccount& user, std::string* problem)
{
    std::string ignored;
    std::string& why = problem ? *problem : ignored;
    if (user.home.empty() || user.home[0] != '/') {
        why = "there is no home folder";
        return {};
    }
    const std::string home = WithoutTrailingSlashes(user.home);
    const std::string folder = home + kStateSubfolder + "/" + kStateFolderName;
    return MakeFolder(home.empty() ? "/" : home, folder, user.uid, geteuid() == kRoot, &why) ? folder : std::string();
}

std::string ExecutablePath()
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = readlink(kSelfExe, buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder()
{
    // Chosen once per run, so the warning is said once and every file of the run goes to
    // the same place.
    static const FolderChoice choice = [] {
        FolderChoice made = ChooseProgramFolder();
        if (!made.warning.empty())
            ShowMessage(kWarningCaption, made.warning, MsgIcon::Warning);
        return made;
    }();
    return choice.folder;
}

std::string ProgramDataFile(const std::string& fileName)
{
    const std::string executable = ExecutablePath();
    const std::string folder = executable.empty() ? std::string(".") : FolderOf(executable);
    const std::string beside = folder + "/" + fileName;
    if (access(beside.c_str(), F_OK) == 0)
        return beside;
    const std::string installed = InstalledDataFolder(folder) + "/" + fileName;
    if (access(installed.c_str(), F_OK) == 0)
        return installed;
    return beside;
}

std::string ProgramFile(const std::string& fileName)
{
    const std::string folder = ProgramFolder();
    if (!folder.empty() && folder.back() == '/')
        return folder + fileName;
    return folder + "/" + fileName;
}

}  // namespace platform
