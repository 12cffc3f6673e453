// SPDX-License-Identifier: GPL-3.0-or-later
// Hot-plug on Linux: the kernel's own device announcements (uevents) on a netlink socket,
// so no udev daemon is needed.
#include "platform/HotPlug.h"

#include "platform/linux/SysfsRead.h"

#include <cerrno>
#include <linux/netlink.h>
#include <map>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using namespace linux_sysfs;

constexpr unsigned kKernelEventGroup = 1;    // the kernel's own uevents, not udev's
constexpr int kReceiveBufferBytes = 4 << 20; // room for a burst (a hub full of disks)
constexpr size_t kMessageBytes = 16384;      // a uevent is at most a few kilobytes

struct Uevent {
    std::string action;
    std::string subsystem;
    std::string devType;
    std::string devName;  // the node below /dev ("sdb1", "cciss/c0d0")
    std::string devPath;  // the sysfs path; its last part is the kernel name
    bool mediaChange = false;  // DISK_MEDIA_CHANGE=1: the kernel saw the medium change
};

Uevent ParseUevent(const char* data, size_t length)
{
    Uevent event;
    // "action@devpath" followed by NUL-separated KEY=VALUE pairs.
    size_t begin = 0;
    while (begin < length) {
        const std::string_view field(data + begin);
        if (field.size() > length - begin)
            break;
        const auto equals = field.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = field.substr(0, equals);
            const std::string value(field.substr(equals + 1));
            if (key == "ACTION")
                event.action = value;
            else if (key == "SUBSYSTEM")
                event.subsystem = value;
            else if (key == "DEVTYPE")
                event.devType = value;
            else if (key == "DEVNAME")
                event.devName = value;
            else if (key == "DEVPATH")
                event.devPath = value;
            else if (key == "DISK_MEDIA_CHANGE")
                event.mediaChange = value == "1";
        }
        begin += field.size() + 1;
    }
    return event;
}

// The disk's size now, in 512-byte units; 0 without a medium. Read when the announcement is
// handled, so a medium that came and went again before that is not reported at all.
int64_t MediumSize(const std::string& kernelName)
{
    return ReadNumber("/sys/class/block/" + kernelName + "/size").value_or(0);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

}  // namespace

struct HotPlugWatcher::Monitor {
    FileDescriptor socket;
    FileDescriptor stopEvent;
    Callback callback;
    // The size of each whole disk's medium (0: none); touched by the monitor thread only.
    std::map<std::string, int64_t> mediumSize;
    std::thread thread;

    Monitor(int socketFd, int stopFd, Callback cb)
        : socket(socketFd), stopEvent(stopFd), callback(std::move(cb))
    {
        TakeSizes();
    }

    void TakeSizes()
    {
        mediumSize.clear();
        if (const auto disks = ListDirectory(kSysBlock)) {
            for (const std::string& disk : *disks)
                mediumSize[disk] = MediumSize(disk);
        }
    }

    void Report(DeviceChange change, bool wholeDisk, const std::string& name,
                const std::string& node)
    {
        callback(DeviceEvent{change, wholeDisk, name, node});
    }

    void Handle(const Uevent& event)
    {
        if (event.subsystem != "block" || event.devName.empty() || event.devPath.empty())
            return;
        const bool wholeDisk = event.devType == "disk";
        if (event.devType != "disk" && event.devType != "partition")
            return;
        const std::string name = BaseName(event.devPath);
        const std::string node = "/dev/" + event.devName;
        if (event.action == "add") {
            if (wholeDisk)
                mediumSize[name] = MediumSize(name);
            Report(DeviceChange::Arrival, wholeDisk, name, node);
        } else if (event.action == "remove") {
            if (wholeDisk)
                mediumSize.erase(name);
            Report(DeviceChange::Removal, wholeDisk, name, node);
        } else if (event.action == "change" && wholeDisk) {
            // A disk that stays gains, loses or swaps its medium, or changes its size (a card
            // put into a reader, a loop device given its file or another one, a capacity
            // change): the drive that was there leaves and the one there now arrives. Other
            // changes of a disk (a partition table read again) are none.
            const int64_t now = MediumSize(name);
            int64_t& before = mediumSize[name];
            if (now == before && !event.mediaChange)
                return;
            before = now;
            Report(now > 0 ? DeviceChange::Arrival : DeviceChange::Removal, true, name, node);
        }
    }

    void EventsLost()
    {
        TakeSizes();
        Report(DeviceChange::EventsLost, false, "", "");
    }

    // Reads every queued message; false when the socket failed for good.
    bool Drain()
    {
        char buffer[kMessageBytes];
        for (;;) {
            sockaddr_nl sender {};
            iovec io {buffer, sizeof buffer - 1};
            msghdr message {};
            message.msg_name = &sender;
            message.msg_namelen = sizeof sender;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            const ssize_t got = ::recvmsg(socket.get(), &message, MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return true;
                if (errno == ENOBUFS) {
                    EventsLost();
                    continue;
                }
                return false;
            }
            // Only the kernel (port 0) speaks for the devices; anything truncated is not whole.
            if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC))
                continue;
            buffer[got] = '\0';
            Handle(ParseUevent(buffer, static_cast<size_t>(got)));
        }
    }

    void Run()
    {
        pollfd watched[2] = {{socket.get(), POLLIN, 0}, {stopEvent.get(), POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(watched, 2, -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[1].revents != 0)
                return;
            if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return;
            if ((watched[0].revents & POLLIN) && !Drain())
                return;
        }
    }
};

HotPlugWatcher::HotPlugWatcher() = default;

HotPlugWatcher::~HotPlugWatcher() { Stop(); }

bool HotPlugWatcher::Start(Callback callback)
{
    if (m_monitor || !callback)
        return false;
    FileDescriptor socket(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (socket.get() < 0)
        return false;
    // A larger queue than the default needs privileges; the default still works.
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes,
                     sizeof kReceiveBufferBytes) != 0)
        (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes,
                           sizeof kReceiveBufferBytes);
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelEventGroup;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    FileDescriptor stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stopEvent.get() < 0)
        return false;
    // The socket is bound before the media snapshot is taken: a change after Start returned
    // is queued on the socket and judged against a snapshot that predates it.
    auto monitor =
        std::make_unique<Monitor>(socket.release(), stopEvent.release(), std::move(callback));
    Monitor* running = monitor.get();
    monitor->thread = std::thread([running] { running->Run(); });
    m_monitor = std::move(monitor);
    return true;
}

void HotPlugWatcher::Stop()
{
    if (!m_monitor)
        return;
    const uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of a counter overflow, which one write never causes.
    (void)!::write(m_monitor->stopEvent.get(), &one, sizeof one);
    m_monitor->thread.join();
    m_monitor.reset();
}

bool HotPlugWatcher::Running() const { return m_monitor != nullptr; }

}  // namespace platform
