// One copy per user on Linux: flock on a lock file and a Unix stream socket, both in the
// user's runtime folder ($XDG_RUNTIME_DIR, or a private folder under /tmp). The kernel drops
// the lock of a copy that dies; a socket file left by a dead copy refuses connections and is
// replaced by the next copy that starts.
#include "platform/SingleInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kActivateRequest = "activate\n";
// The reply names where the answering copy's windows are: "ok <place>\n". A bare "ok\n"
// (an older copy) says nothing about it.
constexpr std::string_view kActivateReply = "ok";
constexpr std::string_view kLineEnd = "\n";
constexpr size_t kMaxLine = 512;
constexpr int kLockPollMs = 10;
// How long either side waits for the other's few bytes before it gives up on them.
constexpr int kExchangeTimeoutMs = 2000;
constexpr int kListenBacklog = 8;
constexpr mode_t kPrivateFolderMode = 0700;

// A folder of ours alone: a real folder (not a link), owned by us, closed to everyone else.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat info{};
    return !folder.empty() && folder.front() == '/' && ::lstat(folder.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::string RuntimeFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && IsPrivateFolder(runtime))
        return runtime;
    const std::string folder = "/tmp/mirrorwell-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(folder) ? folder : std::string{};
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Waits until fd is readable; false on timeout or error.
bool WaitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

bool SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Reads up to one short message (a line at most) within the exchange timeout.
std::string ReceiveLine(int fd)
{
    std::string received;
    char buffer[64];
    while (received.find('\n') == std::string::npos && received.size() < kMaxLine) {
        if (!WaitReadable(fd, kExchangeTimeoutMs))
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

// The place an answer names; nullopt for an answer without one.
std::optional<DisplayPlace> PlaceOfReply(const std::string& reply)
{
    std::string_view line = reply;
    if (!line.starts_with(kActivateReply) || !line.ends_with(kLineEnd))
        return std::nullopt;
    line.remove_suffix(kLineEnd.size());
    line.remove_prefix(kActivateReply.size());
    if (!line.starts_with(' '))
        return std::nullopt;
    line.remove_prefix(1);
    return DecodeDisplayPlace(std::string(line));
}

class LinuxSingleInstance final : public ISingleInstance {
public:
    explicit LinuxSingleInstance(std::string folder) : m_folder(std::move(folder))
    {
        if (!m_folder.empty()) {
            m_lockPath = m_folder + "/" + kInstanceLockName;
            m_socketPath = m_folder + "/" + kInstanceSocketName;
        }
    }

    ~LinuxSingleInstance() override
    {
        StopListening();
        Unlock();
    }

    bool TryLock(int waitMs) override
    {
        if (m_lockFd >= 0)
            return true;
        if (m_lockPath.empty())
            return true;
        m_lockFd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0)
            return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                CloseFd(m_lockFd);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
        }
        CloseFd(m_lockFd);
        return false;
    }

    void Unlock() override
    {
        if (m_lockFd >= 0)
            ::flock(m_lockFd, LOCK_UN);
        CloseFd(m_lockFd);
    }

    bool AskRunningCopyToActivate() override
    {
        sockaddr_un address{};
        if (!Address(&address))
            return false;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        int connected;
        do {
            connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } while (connected != 0 && errno == EINTR);
        if (connected != 0) {
            CloseFd(fd);
            return false;
        }
        // A copy listens on the socket: it runs, whether or not it answers in time.
        m_runningPlace.reset();
        if (SendAll(fd, kActivateRequest))
            m_runningPlace = PlaceOfReply(ReceiveLine(fd));
        CloseFd(fd);
        return true;
    }

    std::optional<DisplayPlace> RunningCopyPlace() const override
    {
        return m_runningPlace;
    }

    bool StartListening(std::function<void()> onActivate) override
    {
        if (m_listenFd >= 0)
            return true;
        sockaddr_un address{};
        if (!Address(&address))
            return false;
        // Nobody answered on it, so a socket file there is one a dead copy left.
        struct stat existing{};
        if (::lstat(m_socketPath.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
            ::unlink(m_socketPath.c_str());

        m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listenFd < 0)
            return false;
        struct stat bound{};
        if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listenFd, kListenBacklog) != 0 || ::lstat(m_socketPath.c_str(), &bound) != 0 ||
            ::pipe2(m_stopPipe, O_CLOEXEC) != 0) {
            CloseFd(m_listenFd);
            CloseFd(m_stopPipe[0]);
            CloseFd(m_stopPipe[1]);
            return false;
        }
        m_boundDevice = bound.st_dev;
        m_boundInode = bound.st_ino;
        m_onActivate = std::move(onActivate);
        m_reply = std::string(kActivateReply) + " " + EncodeDisplayPlace(ThisDisplayPlace()) + std::string(kLineEnd);
        m_listener = std::thread([this] { Listen(); });
        return true;
    }

    void StopListening() override
    {
        if (m_listenFd < 0)
            return;
        const char stop = 1;
        ssize_t written;
        do {
            written = ::write(m_stopPipe[1], &stop, 1);
        } while (written < 0 && errno == EINTR);
        if (m_listener.joinable())
            m_listener.join();
        // Only the socket this copy made goes; a file put there since is someone else's.
        struct stat now{};
        if (::lstat(m_socketPath.c_str(), &now) == 0 && now.st_dev == m_boundDevice &&
            now.st_ino == m_boundInode)
            ::unlink(m_socketPath.c_str());
        CloseFd(m_listenFd);
        CloseFd(m_stopPipe[0]);
        CloseFd(m_stopPipe[1]);
    }

private:
    bool Address(sockaddr_un* address) const
    {
        address->sun_family = AF_UNIX;
        if (m_socketPath.empty() || m_socketPath.size() >= sizeof address->sun_path)
            return false;
        std::memcpy(address->sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
        return true;
    }

    void Listen()
    {
        for (;;) {
            pollfd entries[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
            const int ready = ::poll(entries, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || entries[1].revents != 0)
                return;
            if (entries[0].revents == 0)
                continue;
            int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const bool asked = ReceiveLine(client) == kActivateRequest;
            if (asked)
                SendAll(client, m_reply);
            CloseFd(client);
            if (asked && m_onActivate)
                m_onActivate();
        }
    }

    std::string m_folder;
    std::string m_lockPath;
    std::string m_socketPath;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    dev_t m_boundDevice = 0;
    ino_t m_boundInode = 0;
    std::function<void()> m_onActivate;
    std::string m_reply;  // written before the listener starts, read only by it
    std::optional<DisplayPlace> m_runningPlace;
    std::thread m_listener;
};

}  // namespace

std::unique_ptr<ISingleInstance> MakeSingleInstance()
{
    return std::make_unique<LinuxSingleInstance>(RuntimeFolder());
}

std::unique_ptr<ISingleInstance> MakeSingleInstance(const std::string& folder)
{
    return std::make_unique<LinuxSingleInstance>(folder);
}

}  // namespace platform
