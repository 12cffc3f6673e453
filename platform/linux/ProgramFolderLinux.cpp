// The program folder on Linux: the executable's folder, or the per-user state folder for an
// installed program and one in a folder the user cannot write; the user a root run works for
// (pkexec, sudo); files written so that they belong to that user.
#include "platform/ProgramFolder.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kSelfExe = "/proc/self/exe";
constexpr const char* kStateFolderName = "mirrorwell";
constexpr const char* kStateSubfolder = "/.local/state";
constexpr const char* kInstalledDataFolder = "/share/mirrorwell";
constexpr const char* kInstalledProgramFolder = "/libexec/mirrorwell";
constexpr mode_t kStateFolderMode = 0700;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen makes files
// Who started a root run, newest mechanism first.
constexpr const char* kInvokerVariables[] = {"PKEXEC_UID", "SUDO_UID"};

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool IsWritableFolder(const std::string& folder)
{
    // AT_EACCESS: judge with the effective ids, the ones the log and settings writes use.
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd record{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// ${XDG_STATE_HOME:-$HOME/.local/state}; a relative XDG_STATE_HOME is ignored, as the
// base-directory rules ask.
std::string StateHome()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return state;
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    return home + "/.local/state";
}

// Every folder on the way to an absolute path, the path itself last.
std::vector<std::string> FoldersOnTheWay(const std::string& folder)
{
    std::vector<std::string> parts;
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        parts.push_back(folder.substr(0, slash));
        if (slash == std::string::npos)
            break;
    }
    return parts;
}

// mkdir of each folder in turn; async-signal-safe, so a forked child may run it.
bool MakeEach(const std::vector<std::string>& parts)
{
    for (const std::string& part : parts) {
        if (mkdir(part.c_str(), kStateFolderMode) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool IsFolder(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates every missing folder of an absolute path; true when the folder exists at the end.
bool MakeFolders(const std::string& folder)
{
    return MakeEach(FoldersOnTheWay(folder)) && IsFolder(folder);
}

// The same, done by a child process with the user's ids alone.
bool MakeFoldersAs(const UserAccount& user, const std::string& folder)
{
    const std::vector<std::string> parts = FoldersOnTheWay(folder);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const gid_t gid = user.gid;
        if (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(user.uid, user.uid, user.uid) != 0)
            _exit(1);
        _exit(MakeEach(parts) ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && IsFolder(folder);
}

std::optional<uint32_t> ParseUserId(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    const std::string_view digits(text);
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == UINT32_MAX)
        return std::nullopt;
    return value;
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

struct FileOwner {
    uid_t uid;
    gid_t gid;
};

// Root writing into a folder of another user (a run under pkexec or sudo): the files it
// makes there are that user's. nullopt where files keep the writer as their owner.
std::optional<FileOwner> OwnerOfFilesIn(const std::string& folder)
{
    struct stat info{};
    if (geteuid() != 0 || stat(folder.c_str(), &info) != 0 || info.st_uid == 0)
        return std::nullopt;
    return FileOwner{info.st_uid, info.st_gid};
}

}  // namespace

std::optional<UserAccount> InvokingUser()
{
    if (geteuid() != 0)
        return std::nullopt;
    for (const char* variable : kInvokerVariables) {
        const char* text = std::getenv(variable);
        if (!text)
            continue;
        const std::optional<uint32_t> uid = ParseUserId(text);
        if (!uid || *uid == 0)
            return std::nullopt;
        std::vector<char> buffer(16384);
        passwd record{};
        passwd* found = nullptr;
        if (getpwuid_r(*uid, &record, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
            found->pw_dir[0] != '/')
            return std::nullopt;
        return UserAccount{*uid, found->pw_gid, found->pw_dir};
    }
    return std::nullopt;
}

std::string StateFolderOf(const UserAccount& user)
{
    if (user.home.empty() || user.home[0] != '/')
        return {};
    std::string home = user.home;
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    const std::string folder = (home == "/" ? std::string() : home) + kStateSubfolder + "/" + kStateFolderName;
    const bool made = geteuid() == user.uid ? MakeFolders(folder) : MakeFoldersAs(user, folder);
    return made ? folder : std::string();
}

std::FILE* OpenFileForWrite(const std::string& path, bool append)
{
    // O_NONBLOCK: a FIFO in the file's place must not stop the program; it is refused below.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (append ? O_APPEND : 0);
    const int fd = open(path.c_str(), flags, kNewFileMode);
    if (fd < 0)
        return nullptr;
    struct stat file{};
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0 ||
        (!append && ftruncate(fd, 0) != 0)) {
        const int code = S_ISREG(file.st_mode) ? errno : EINVAL;
        close(fd);
        errno = code;
        return nullptr;
    }
    const std::optional<FileOwner> owner = OwnerOfFilesIn(FolderOf(path));
    if (owner && (file.st_uid != owner->uid || file.st_gid != owner->gid) && fchown(fd, owner->uid, owner->gid) != 0) {
        const int code = errno;
        close(fd);
        errno = code;
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, append ? "ab" : "wb");
    if (!stream) {
        const int code = errno;
        close(fd);
        errno = code;
    }
    return stream;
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

bool GiveToFolderOwner(const std::string& path)
{
    const std::optional<FileOwner> owner = OwnerOfFilesIn(FolderOf(path));
    return !owner || fchownat(AT_FDCWD, path.c_str(), owner->uid, owner->gid, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string ProgramFolder()
{
    const std::string executable = ExecutablePath();
    if (!executable.empty()) {
        const std::string folder = FolderOf(executable);
        if (!IsInstalled(folder) && IsWritableFolder(folder))
            return folder;
    }
    if (const std::optional<UserAccount> invoker = InvokingUser()) {
        const std::string folder = StateFolderOf(*invoker);
        if (!folder.empty())
            return folder;
    }
    const std::string stateHome = StateHome();
    if (stateHome.empty())
        return executable.empty() ? std::string(".") : FolderOf(executable);
    const std::string folder = stateHome + "/" + kStateFolderName;
    // A folder that cannot be created is still returned: the log and settings writes then
    // fail and report it the way they report any unwritable folder.
    MakeFolders(folder);
    return folder;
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
