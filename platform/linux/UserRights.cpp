// SPDX-License-Identifier: GPL-3.0-or-later
// File work with the rights of the user who controls a folder: the folder reached one
// component at a time, the user's file-system ids taken on the calling thread.
#include "platform/linux/UserRights.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::linux_rights {
namespace {

using linux_fd::UniqueFd;

constexpr uid_t kRoot = 0;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kOthersBits = 077;
// As the kernel's own bound on links followed in one lookup.
constexpr int kMaxLinks = 40;
// The ids a set*id call with this value leaves as they are (and reports).
constexpr uid_t kQueryId = static_cast<uid_t>(-1);

std::deque<std::string> Components(const std::string& path)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    std::vector<char> buffer(PATH_MAX);
    if (!::getcwd(buffer.data(), buffer.size()))
        return {};
    return std::string(buffer.data()) + "/" + path;
}

std::string LinkTarget(int folder, const std::string& name)
{
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<size_t>(length) >= buffer.size())
        return {};
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// The groups of a thread, read and set with the system calls themselves (per thread).
bool ThreadGroups(std::vector<gid_t>* groups)
{
    const long count = ::syscall(SYS_getgroups, 0, nullptr);
    if (count < 0)
        return false;
    groups->resize(static_cast<size_t>(count));
    return ::syscall(SYS_getgroups, count, groups->data()) == count;
}

bool SetThreadGroups(const std::vector<gid_t>& groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// Root's own folder <path>, made when missing; its parent must be root's all the way.
std::string MakeRootFolder(const std::string& path)
{
    if (::geteuid() != kRoot)
        return {};
    const PinnedFolder parent = PinFolder(FolderOf(path));
    if (!parent.fd.Valid() || parent.actAs)
        return {};
    const std::string name = NameOf(path);
    if (::mkdirat(parent.fd.Get(), name.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        return {};
    const UniqueFd folder(::openat(parent.fd.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (!folder.Valid() || ::fstat(folder.Get(), &info) != 0 || !FolderProblem(info, kRoot).empty())
        return {};
    return path;
}

}  // namespace

FileIdentity IdentityOf(uid_t uid, gid_t fallbackGid)
{
    static std::mutex mutex;
    static std::map<uid_t, FileIdentity> known;
    const std::lock_guard lock(mutex);
    if (const auto found = known.find(uid); found != known.end())
        return found->second;

    std::vector<char> buffer(16384);
    passwd record{};
    passwd* user = nullptr;
    if (getpwuid_r(uid, &record, buffer.data(), buffer.size(), &user) != 0 || !user)
        return FileIdentity{uid, fallbackGid, {}};
    FileIdentity identity{uid, user->pw_gid, {}};
    int count = 32;
    identity.groups.resize(static_cast<size_t>(count));
    if (getgrouplist(user->pw_name, user->pw_gid, identity.groups.data(), &count) < 0) {
        identity.groups.resize(static_cast<size_t>(count));
        if (getgrouplist(user->pw_name, user->pw_gid, identity.groups.data(), &count) < 0)
            count = 0;
    }
    identity.groups.resize(static_cast<size_t>(count));
    known.emplace(uid, identity);
    return identity;
}

ScopedFileIdentity::ScopedFileIdentity(const FileIdentity* identity)
{
    if (!identity || ::geteuid() != kRoot || identity->uid == kRoot)
        return;
    if (!ThreadGroups(&m_savedGroups) || !SetThreadGroups(identity->groups)) {
        m_taken = false;
        return;
    }
    m_switched = true;
    // Group first: with the user's fsuid the thread can still change its fsgid (the set-id
    // capabilities stay), but the order keeps no moment with root's group and user's id.
    ::setfsgid(identity->gid);
    ::setfsuid(identity->uid);
    m_taken = static_cast<gid_t>(::setfsgid(kQueryId)) == identity->gid &&
              static_cast<uid_t>(::setfsuid(kQueryId)) == identity->uid;
}

ScopedFileIdentity::~ScopedFileIdentity()
{
    if (!m_switched)
        return;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    const bool restored = SetThreadGroups(m_savedGroups) &&
                          static_cast<uid_t>(::setfsuid(kQueryId)) == ::geteuid() &&
                          static_cast<gid_t>(::setfsgid(kQueryId)) == ::getegid();
    // A thread that cannot have root's ids back would go on with the wrong ones.
    if (!restored)
        std::abort();
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

PinnedFolder PinFolder(const std::string& folder)
{
    PinnedFolder pinned;
    const std::string path = AbsolutePath(folder);
    if (path.empty()) {
        pinned.error = errno;
        return pinned;
    }
    if (::geteuid() != kRoot) {
        // A user's own run: the kernel judges it as that user already.
        pinned.fd = UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        pinned.error = pinned.fd.Valid() ? 0 : errno;
        return pinned;
    }

    std::vector<UniqueFd> way;
    way.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;  // of the folders in `way` after "/"
    if (!way.back().Valid()) {
        pinned.error = errno;
        return pinned;
    }
    std::deque<std::string> todo = Components(path);
    std::optional<uid_t> controller;
    gid_t controllerGid = 0;
    int links = 0;
    const auto walked = [&names](const std::string& last) {
        std::string text;
        for (const std::string& name : names)
            text += "/" + name;
        return text + "/" + last;
    };
    // Looked up with the controller's rights from where that user takes over (a home on a
    // network file system may be closed to root).
    std::optional<FileIdentity> controllerIdentity;
    std::optional<ScopedFileIdentity> asController;
    // Root's entries are trusted; the first other owner controls the rest of the way, and a
    // second one is refused.
    const auto claim = [&](const struct stat& info) {
        if (info.st_uid == kRoot)
            return true;
        if (!controller) {
            controller = info.st_uid;
            controllerGid = info.st_gid;
            controllerIdentity = IdentityOf(*controller, controllerGid);
            asController.emplace(&*controllerIdentity);
            if (!asController->Taken())
                return false;
        }
        return *controller == info.st_uid;
    };
    const auto refuse = [&pinned](int error, std::string at) {
        pinned.error = error;
        pinned.refusedAt = std::move(at);
        return std::move(pinned);
    };

    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            if (way.size() > 1) {
                way.pop_back();
                names.pop_back();
            }
            continue;
        }
        struct stat info{};
        if (::fstatat(way.back().Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return refuse(errno, {});
        if (S_ISLNK(info.st_mode)) {
            if (!claim(info) || ++links > kMaxLinks)
                return refuse(ELOOP, walked(name));
            const std::string target = LinkTarget(way.back().Get(), name);
            if (target.empty())
                return refuse(ELOOP, walked(name));
            if (target.front() == '/') {
                way.resize(1);
                names.clear();
            }
            std::deque<std::string> parts = Components(target);
            todo.insert(todo.begin(), parts.begin(), parts.end());
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            return refuse(ENOTDIR, walked(name));
        UniqueFd next(::openat(way.back().Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid() || ::fstat(next.Get(), &info) != 0)
            return refuse(errno, walked(name));
        // Everyone may rename what lies in a folder open to all without the sticky bit.
        if (!claim(info) || ((info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX)))
            return refuse(EACCES, walked(name));
        way.push_back(std::move(next));
        names.push_back(name);
    }
    pinned.fd = std::move(way.back());
    pinned.actAs = controllerIdentity;
    return pinned;
}

std::string FolderProblem(const struct stat& folder, uid_t owner)
{
    if (!S_ISDIR(folder.st_mode))
        return "it is not a folder";
    if (folder.st_uid != owner)
        return "it belongs to another user";
    if ((folder.st_mode & kOthersBits) != 0)
        return "other users have access to it";
    return {};
}

bool IsPrivateFolder(const std::string& path, uid_t owner)
{
    if (path.empty() || path.front() != '/')
        return false;
    const UniqueFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    return folder.Valid() && ::fstat(folder.Get(), &info) == 0 && FolderProblem(info, owner).empty();
}

std::string RootRuntimeFolder()
{
    return MakeRootFolder(kRootRuntimeFolder);
}

std::string RootStateFolder()
{
    return MakeRootFolder(kRootStateFolder);
}

}  // namespace platform::linux_rights
