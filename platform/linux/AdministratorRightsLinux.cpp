// SPDX-License-Identifier: GPL-3.0-or-later
// Rights over the drives on Linux: the device nodes' permissions for this process's
// effective ids (faccessat with AT_EACCESS, which opens nothing: opening a disk for writing
// would make udev probe it again when it is closed), and the restart through pkexec.
#include "platform/AdministratorRights.h"

#include "platform/DriveProperties.h"
#include "platform/DrivePaths.h"
#include "platform/linux/Spawn.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kElevator = "pkexec";
constexpr const char* kEnvProgram = "/usr/bin/env";

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The X authority file the display needs: XAUTHORITY, else the one X clients look for in
// the home folder (root's own home would be looked in after the switch).
std::string AuthorityFile()
{
    if (std::string file = Variable("XAUTHORITY"); !file.empty())
        return file;
    const std::string home = Variable("HOME");
    if (home.empty() || home.front() != '/')
        return {};
    const std::string file = home + "/.Xauthority";
    return ::access(file.c_str(), R_OK) == 0 ? file : std::string();
}

// WAYLAND_DISPLAY as an absolute path: the administrator's run has a runtime folder of its
// own, in which the user's socket is not.
std::string WaylandSocket()
{
    const std::string name = Variable("WAYLAND_DISPLAY");
    if (name.empty() || name.front() == '/')
        return name;
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    return runtime.empty() ? std::string() : runtime + "/" + name;
}

}  // namespace

bool MayOpenDrive(int driveNumber, bool forWriting)
{
    const auto node = DeviceNodeForDrive(driveNumber);
    if (!node)
        return true;
    const int wanted = forWriting ? (R_OK | W_OK) : R_OK;
    return ::faccessat(AT_FDCWD, node->c_str(), wanted, AT_EACCESS) == 0;
}

bool MayOpenDrivesForReadWrite()
{
    std::vector<DriveProperties> drives;
    if (SystemDrivePropertySource().ReadDrives(drives) != DriveSourceStatus::Ready)
        return true;
    for (const DriveProperties& drive : drives) {
        const auto number = ParseDrivePath(drive.Name);
        if (number && !MayOpenDrive(*number, true))
            return false;
    }
    return true;
}

std::optional<std::vector<std::string>> AdministratorRestartCommand(const std::string& program)
{
    const std::string elevator = ResolveProgram(kElevator);
    if (elevator.empty() || program.empty())
        return std::nullopt;
    std::vector<std::string> command{elevator, kEnvProgram};
    if (const std::string display = Variable("DISPLAY"); !display.empty())
        command.push_back("DISPLAY=" + display);
    if (const std::string authority = AuthorityFile(); !authority.empty())
        command.push_back("XAUTHORITY=" + authority);
    if (const std::string wayland = WaylandSocket(); !wayland.empty())
        command.push_back("WAYLAND_DISPLAY=" + wayland);
    command.push_back(program);
    return command;
}

void ReplaceProcess(const std::vector<std::string>& command)
{
    if (command.empty()) {
        errno = EINVAL;
        return;
    }
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
}

}  // namespace platform
