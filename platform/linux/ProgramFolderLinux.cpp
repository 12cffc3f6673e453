// The program folder on Linux: the executable's folder, or the per-user state folder when
// the executable lives in a folder the user cannot write (an installed program).
#include "platform/ProgramFolder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kSelfExe = "/proc/self/exe";
constexpr const char* kStateFolderName = "mirrorwell";
constexpr mode_t kStateFolderMode = 0700;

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

// Creates every missing folder of an absolute path; true when the folder exists at the end.
bool MakeFolders(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), kStateFolderMode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info{};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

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
    const std::string executable = ExecutablePath();
    if (!executable.empty()) {
        const std::string folder = FolderOf(executable);
        if (IsWritableFolder(folder))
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

std::string ProgramFile(const std::string& fileName)
{
    const std::string folder = ProgramFolder();
    if (!folder.empty() && folder.back() == '/')
        return folder + fileName;
    return folder + "/" + fileName;
}

}  // namespace platform
