// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux shell service: the desktop's opener program started on a document.
#include "platform/linux/ShellLinux.h"

#include "platform/RunUser.h"
#include "platform/linux/Spawn.h"

#include <atomic>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

LinuxShell g_systemShell;
std::atomic<IShell*> g_service{nullptr};

}  // namespace

LinuxShell::LinuxShell(std::string opener, LoneRoot loneRoot) : m_opener(std::move(opener)), m_loneRoot(loneRoot) {}

bool LinuxShell::OpenDocument(const std::string& path)
{
    if (path.empty() || ::access(path.c_str(), F_OK) != 0)
        return false;
    const std::string program = ResolveProgram(m_opener);
    if (program.empty())
        return false;
    // A relative name that starts with '-' would read as an option of the opener.
    std::string argument = path;
    if (argument.front() == '-')
        argument.insert(0, "./");
    // A root run started by a user (pkexec, sudo) shows documents as that user: a browser
    // or viewer never runs as root, and it finds the user's own desktop session. Root alone
    // opens nothing unless told to, and a run another user started without saying
    // consistently who (a login uid and variables that disagree) opens nothing either: the
    // viewer would run as root. The caller then shows the document itself.
    const std::optional<UserAccount> user = InvokingUser();
    if (!user && ::geteuid() == 0 &&
        (m_loneRoot == LoneRoot::NoOpener || StartedByAnotherUser(ThisRunsOrigin())))
        return false;
    return LaunchDetached(program, argument, user, kFailureWatchMs);
}

IShell& ShellService()
{
    IShell* service = g_service.load();
    return service ? *service : g_systemShell;
}

IShell* InstallShellService(IShell* service)
{
    return g_service.exchange(service);
}

bool OpenDocument(const std::string& path)
{
    return ShellService().OpenDocument(path);
}

}  // namespace platform
