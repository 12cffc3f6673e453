// SPDX-License-Identifier: GPL-3.0-or-later
// Starting programs from the platform layer: finding a program in PATH and running it
// detached, its arguments passed as they are, never through a shell, as this process's user
// or as another one.
#include "platform/linux/Spawn.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void WriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

// What the child needs to become another user, gathered before the fork: after it, in a
// process with threads, only async-signal-safe calls are allowed.
struct UserSwitch {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string home;
    std::vector<std::string> environment;
    std::vector<char*> envp;
};

// What a program started for the user keeps of this process's environment: the desktop
// session it shows itself in and the user's language; nothing of root's own.
bool IsSessionVariable(std::string_view entry)
{
    for (const std::string_view name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XAUTHORITY=", "LANG=", "LANGUAGE=", "LC_",
                                        "XDG_CURRENT_DESKTOP=", "XDG_SESSION_TYPE=", "XDG_SESSION_DESKTOP=",
                                        "DESKTOP_SESSION="}) {
        if (entry.substr(0, name.size()) == name)
            return true;
    }
    return false;
}

constexpr const char* kUserPath = "/usr/local/bin:/usr/bin:/bin";

std::optional<UserSwitch> PrepareSwitch(const UserAccount& user)
{
    std::vector<char> buffer(16384);
    passwd record{};
    passwd* found = nullptr;
    if (getpwuid_r(user.uid, &record, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    UserSwitch change;
    change.uid = user.uid;
    change.gid = user.gid;
    change.home = user.home;
    int count = 32;
    change.groups.resize(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, user.gid, change.groups.data(), &count) < 0) {
        change.groups.resize(static_cast<size_t>(count));
        if (getgrouplist(found->pw_name, user.gid, change.groups.data(), &count) < 0)
            return std::nullopt;
    }
    change.groups.resize(static_cast<size_t>(count));
    // A clean environment: the user's session and the user's own folders, nothing else.
    for (char** entry = environ; entry && *entry; ++entry) {
        if (IsSessionVariable(*entry))
            change.environment.emplace_back(*entry);
    }
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    change.environment.push_back("HOME=" + user.home);
    change.environment.push_back(std::string("USER=") + found->pw_name);
    change.environment.push_back(std::string("LOGNAME=") + found->pw_name);
    if (found->pw_shell && found->pw_shell[0] == '/')
        change.environment.push_back(std::string("SHELL=") + found->pw_shell);
    change.environment.push_back(std::string("PATH=") + kUserPath);
    struct stat info {};
    if (::lstat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user.uid) {
        change.environment.push_back("XDG_RUNTIME_DIR=" + runtime);
        change.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
    for (std::string& entry : change.environment)
        change.envp.push_back(entry.data());
    change.envp.push_back(nullptr);
    return change;
}

// In the child: becomes the user for good, or says why not. Groups first, then the group,
// then the user; a run that could get root back is refused.
int BecomeUser(const UserSwitch& change)
{
    if (::setgroups(change.groups.size(), change.groups.data()) != 0 || ::setgid(change.gid) != 0 ||
        ::setuid(change.uid) != 0)
        return errno;
    if (::getuid() != change.uid || ::geteuid() != change.uid || ::getegid() != change.gid || ::setuid(0) == 0)
        return EPERM;
    if (::chdir(change.home.c_str()) != 0 && ::chdir("/") != 0)
        return errno;
    return 0;
}

}  // namespace

std::string ResolveProgram(const std::string& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(program) ? program : std::string{};
    const char* pathVar = std::getenv("PATH");
    std::string_view dirs = pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const std::string_view entry = dirs.substr(0, colon);
        const std::string dir = entry.empty() ? std::string(".") : std::string(entry);
        const std::string candidate = dir + "/" + program;
        if (IsExecutableFile(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            return {};
        dirs.remove_prefix(colon + 1);
    }
}

// A grandchild that init adopts runs the program, so the caller neither waits for it nor
// leaves a zombie behind. A close-on-exec pipe tells whether the exec succeeded: it reaches
// end-of-file on success and carries errno on failure.
namespace {

// In the intermediate child: whether the program failed within <watchMs> (it ended with a
// status other than 0). Only async-signal-safe calls: the parent may have threads.
bool FailedWithin(pid_t program, int watchMs)
{
    constexpr long kPollNs = 10 * 1000 * 1000;
    for (int waited = 0; waited < watchMs; waited += 10) {
        int status = 0;
        const pid_t done = ::waitpid(program, &status, WNOHANG);
        if (done == program)
            return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        if (done < 0 && errno != EINTR)
            return false;
        const timespec pause{0, kPollNs};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

}  // namespace

bool LaunchDetached(const std::string& program, const std::string& argument, const std::optional<UserAccount>& as,
                    int watchMs)
{
    std::optional<UserSwitch> change;
    if (as) {
        change = PrepareSwitch(*as);
        if (!change)
            return false;
    }
    char** const envp = change ? change->envp.data() : environ;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;

    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()),
                          nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        ::close(fds[0]);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int error = errno;
            WriteAll(fds[1], &error, sizeof error);
            ::_exit(1);
        }
        if (grandchild == 0) {
            ::setsid();
            if (change) {
                if (const int error = BecomeUser(*change); error != 0) {
                    WriteAll(fds[1], &error, sizeof error);
                    ::_exit(126);
                }
            }
            ::execve(argv[0], argv, envp);
            const int error = errno;
            WriteAll(fds[1], &error, sizeof error);
            ::_exit(127);
        }
        if (watchMs > 0 && FailedWithin(grandchild, watchMs)) {
            const int error = ECHILD;
            WriteAll(fds[1], &error, sizeof error);
        }
        ::_exit(0);
    }

    ::close(fds[1]);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);

    int execError = 0;
    ssize_t n;
    do {
        n = ::read(fds[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);

    const bool childOk = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return childOk && n == 0;
}

}  // namespace platform
