// Small plain files on Linux: non-blocking opens, fstat before the first read, exclusive
// creation without following links.
#include "platform/RegularFile.h"

#include "platform/linux/UniqueFd.h"

#include <cerrno>
#include <cstdint>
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
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

RegularFileContent ReadRegularFile(const std::string& path, size_t maxBytes)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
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
