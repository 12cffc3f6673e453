// SPDX-License-Identifier: GPL-3.0-or-later
// The display check before the windows and the restart with administrator rights after them.
#include "shell/StartChecks.h"

#include "platform/AdministratorRights.h"
#include "platform/Display.h"
#include "platform/ProgramFolder.h"
#include "resources/StringTable.h"
#include "shell/ShellStrings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

bool CheckDisplay()
{
    if (platform::HasDisplay())
        return true;
    std::fprintf(stderr, "%s\n", LoadString(shellstr::kNoDisplay).c_str());
    return false;
}

int RestartAsAdministrator()
{
    // The running executable's own path: the program itself wherever it is installed, not
    // a launcher in front of it.
    const auto command = platform::AdministratorRestartCommand(platform::ExecutablePath());
    int error = ENOENT;
    if (command) {
        std::fflush(nullptr);
        platform::ReplaceProcess(*command);
        error = errno;
    }
    std::string line = LoadString(shellstr::kRestartFailed);
    if (const auto at = line.find("%1"); at != std::string::npos)
        line.replace(at, 2, std::strerror(error));
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}
