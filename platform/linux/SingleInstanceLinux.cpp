// SPDX-License-Identifier: GPL-3.0-or-later
// One copy per user on Linux: flock on a lock file and a Unix stream socket, both in a
// folder only the user (or root) can make: $XDG_RUNTIME_DIR when it is the user's own and
// private, else /tmp/mirrorwell-<uid>, and for every run as root /run/mirrorwell (a root run
// that another user started never takes the folder from the environment). A folder of that
// name that someone else made first is refused: the copy ends rather than run unguarded.
// Only the same user or root may talk on the socket (its peer's credentials are checked).
// The kernel drops the lock of a copy that dies; a socket file left by a dead copy refuses
// connections and is replaced by the next copy that starts.
#include "platform/SingleInstance.h"

#include "platform/MessageBox.h"
#include "platform/RunUser.h"
#include "platform/linux/UserRights.h"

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

constexpr uid_t kRoot = 0;
constexpr const char* kWarningCaption = "Warning";

std::string TemporaryRuntimeFolder()
{
    return "/tmp/mirrorwell-" + std::to_string(::geteuid());
}

// Where the lock and the socket live, and why a folder there was refused (empty if not).
struct RuntimePlace {
    std::string folder;
    std::string refusal;
    uid_t owner = ::geteuid();  // the folder's owner, who may answer on its socket too
};

RuntimePlace Refused(const std::string& folder, const std::string& problem)
{
    return {{}, "The folder " + folder + " is not safe to use: " + problem + ".", ::geteuid()};
}

// A folder of this user's alone; with <anyOwner>, root may also use another user's private
// folder that it was pointed at (to reach that user's copy).
RuntimePlace CheckedPlace(const std::string& folder, bool anyOwner)
{
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0)
        return {folder, {}};  // missing: no guard can be made, which keeps nobody from starting
    if (S_ISLNK(info.st_mode))
        return Refused(folder, "it is a symbolic link");
    const uid_t owner = anyOwner && ::geteuid() == kRoot ? info.st_uid : ::geteuid();
    if (const std::string problem = linux_rights::FolderProblem(info, owner); !problem.empty())
        return Refused(folder, problem);
    return {folder, {}, owner};
}

RuntimePlace RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (::geteuid() == kRoot) {
        if (runtime && !StartedByAnotherUser(ThisRunsOrigin()) && linux_rights::IsPrivateFolder(runtime, kRoot))
            return {runtime, {}};
        const std::string folder = linux_rights::RootRuntimeFolder();
        if (!folder.empty())
            return {folder, {}};
        // No /run to make it in (a bare container): the temporary folder, checked as for anyone.
    } else if (runtime && linux_rights::IsPrivateFolder(runtime, ::geteuid())) {
        return {runtime, {}};
    }
    const std::string folder = TemporaryRuntimeFolder();
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        return {};
    return CheckedPlace(folder, false);
}

// Whether the process at the other end of a connected socket is this user's, root's or
// <alsoAllowed>'s.
bool PeerMayTalk(int fd, uid_t alsoAllowed)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == ::geteuid() || peer.uid == kRoot || peer.uid == alsoAllowed;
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
    explicit LinuxSingleInstance(RuntimePlace place) : m_folder(std::move(place.folder)), m_refusal(std::move(place.refusal)), m_folderOwner(place.owner)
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
        if (!m_refusal.empty()) {
            // Another user's folder in its place: this copy cannot tell whether one runs.
            ShowMessage(kWarningCaption, m_refusal, MsgIcon::Warning);
            return false;
        }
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
        if (connected != 0 || !PeerMayTalk(fd, m_folderOwner)) {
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
            if (!PeerMayTalk(client, ::geteuid())) {
                CloseFd(client);
                continue;
            }
            const bool asked = ReceiveLine(client) == kActivateRequest;
            if (asked)
                SendAll(client, m_reply);
            CloseFd(client);
            if (asked && m_onActivate)
                m_onActivate();
        }
    }

    std::string m_folder;
    std::string m_refusal;
    uid_t m_folderOwner;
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
    return std::make_unique<LinuxSingleInstance>(CheckedPlace(folder, true));
}

}  // namespace platform
