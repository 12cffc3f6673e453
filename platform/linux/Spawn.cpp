// Starting programs from the platform layer: finding a program in PATH and running it
// detached, its arguments passed as they are, never through a shell.
#include "platform/linux/Spawn.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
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
bool LaunchDetached(const std::string& program, const std::string& argument)
{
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
            ::execve(argv[0], argv, environ);
            const int error = errno;
            WriteAll(fds[1], &error, sizeof error);
            ::_exit(127);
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
