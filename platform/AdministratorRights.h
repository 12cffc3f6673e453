// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rights this process has over the drives, and starting the program again with the
// administrator's rights when it lacks them.
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Whether this process may open the drive's device for reading (and, with <forWriting>,
// for writing too) with its own rights. Nothing is opened: the device's permissions are
// asked. True for a drive that is not attached (the job's own checks deal with that).
bool MayOpenDrive(int driveNumber, bool forWriting);
// Whether it may open every drive the system lists for reading and writing; true when the
// system lists none or the list cannot be read.
bool MayOpenDrivesForReadWrite();

// The command that starts <program> again with administrator rights on this process's
// display: pkexec env DISPLAY=... XAUTHORITY=... <program> (the display variables that are
// set; pkexec clears the environment). nullopt when pkexec is not installed.
std::optional<std::vector<std::string>> AdministratorRestartCommand(const std::string& program);
// Replaces this process by <command> (its first word a path). Returns only when that
// failed, with errno set.
void ReplaceProcess(const std::vector<std::string>& command);

}  // namespace platform
