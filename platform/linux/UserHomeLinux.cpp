// SPDX-License-Identifier: GPL-3.0-or-later
// The user's home folder on Linux: the invoking user's for a run under pkexec or sudo, whose
// own HOME is root's.
#include "platform/UserHome.h"

#include "platform/ProgramFolder.h"

#include <cstdlib>

namespace platform {

std::string UserHomeFolder()
{
    if (const std::optional<UserAccount> invoker = InvokingUser())
        return invoker->home;
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) : std::string();
}

}  // namespace platform
