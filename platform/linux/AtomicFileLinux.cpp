// Atomic replacement of small files on Linux: write, fsync, rename, fsync of the folder.
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr mode_t kFileMode = 0644;  // the umask still applies
// The temporary lies in the target's own folder, so the rename stays within one file system;
// rename cannot cross to another.
constexpr const char* kTemporarySuffix = ".new";

// The code is a parameter because callers may have to save errno before clean-up calls change it.
std::string SystemError(const std::string& what, const std::string& path, int code)
{
    return what + " " + path + ": " + std::strerror(code);
}

// "/etc/a.map" gives "/etc", "/a.map" gives "/", and a bare "a.map" gives ".", the current folder.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Closes the descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    // Closes now; false (errno set) when close reports an error.
    bool Close()
    {
        const int fd = m_fd;
        // Cleared before the close, so the destructor does not close the same number again, even
        // when close reports an error.
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno; EIO gives the caller a code to report.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Empty means no objection. A path that stat cannot reach passes too, so a file not created yet is
// accepted; stat follows links, so a link to a regular file passes.
std::string NotAPlainFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return path + " is not a regular file";
    return {};
}

}  // namespace

std::string ReplaceFileAtomically(const std::string& path, const std::string& content)
{
    if (std::string error = NotAPlainFile(path); !error.empty())
        return error;
    const std::string temporary = path + kTemporarySuffix;
    // O_TRUNC reuses a temporary left by an interrupted run, and O_NOFOLLOW refuses a symbolic
    // link under that name.
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (fd.Get() < 0)
        return SystemError("cannot create", temporary, errno);
    // The content must be on disk before the rename, or a crash could leave the new name with
    // incomplete content. The chain stops at the first failure, so errno belongs to that step.
    if (!WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0 || !fd.Close()) {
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
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An error here comes after the rename: the path already names the new content, only its
    // durability is unconfirmed.
    if (dir.Get() < 0 || ::fsync(dir.Get()) != 0)
        return SystemError("cannot make durable the folder", folder, errno);
    return {};
}

// Tries out the creation step of ReplaceFileAtomically without touching the target, and removes
// the empty temporary again.
std::string CheckReplaceable(const std::string& path)
{
    if (std::string error = NotAPlainFile(path); !error.empty())
        return error;
    const std::string temporary = path + kTemporarySuffix;
    // O_EXCL: a file of that name that is not ours is never touched.
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (fd.Get() < 0) {
        if (errno == EEXIST)
            return temporary + " is in the way: remove it first";
        return SystemError("cannot create", temporary, errno);
    }
    ::unlink(temporary.c_str());
    return {};
}

std::optional<std::string> ReadWholeFile(const std::string& path, size_t maxBytes, std::string& error)
{
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the type check below then
    // refuses it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        error = SystemError("cannot open", path, errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return std::nullopt;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        error = path + " is too large for a map";
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = SystemError("cannot read", path, errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, since the file can grow after fstat. Exactly maxBytes is
        // still accepted.
        if (content.size() > maxBytes) {
            error = path + " is too large for a map";
            return std::nullopt;
        }
    }
    return content;
}

}  // namespace platform
