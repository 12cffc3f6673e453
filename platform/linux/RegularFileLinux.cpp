// Small plain files on Linux: non-blocking opens, fstat before the first read, exclusive
// creation without following links, atomic replacement (write, fsync, rename, fsync of the
// folder).
#include "platform/RegularFile.h"

#include "platform/linux/UniqueFd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using linux_fd::UniqueFd;

bool WriteAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

constexpr mode_t kReplacedFileMode = 0644;  // the umask still applies
constexpr const char* kTemporarySuffix = ".new";

std::string SystemError(const std::string& what, const std::string& path, int code)
{
    return what + " " + path + ": " + std::strerror(code);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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
    const int noLinks = followLinks ? 0 : O_NOFOLLOW;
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
    RegularFileContent content{RegularFileRead::Read, {}};
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {RegularFileRead::Failed, {}};
        if (got == 0)
            return content;
        content.bytes.append(buffer, static_cast<size_t>(got));
        // The file grew while it was read.
        if (content.bytes.size() > maxBytes)
            return {RegularFileRead::TooLarge, {}};
    }
}

bool CreateRegularFile(const std::string& path, const std::string& content, unsigned permissions)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                 static_cast<mode_t>(permissions)));
    if (fd.Get() < 0)
        return false;
    const bool written = WriteAll(fd.Get(), content);
    const bool closed = ::close(fd.Release()) == 0;
    if (written && closed)
        return true;
    ::unlink(path.c_str());  // our own partial file; the caller reports the failure
    return false;
}

std::string ReplaceFileAtomically(const std::string& path, const std::string& content)
{
    if (std::string error = NotAPlainFile(path); !error.empty())
        return error;
    const std::string temporary = path + kTemporarySuffix;
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                 kReplacedFileMode));
    if (fd.Get() < 0)
        return SystemError("cannot create", temporary, errno);
    if (!WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0) {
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
    if (dir.Get() < 0 || ::fsync(dir.Get()) != 0)
        return SystemError("cannot make durable the folder", folder, errno);
    return {};
}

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
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace platform
