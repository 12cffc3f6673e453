// SPDX-License-Identifier: GPL-3.0-or-later
// Whom a run works for, on Windows: always the user who runs it. An elevated run ("Run as
// administrator") is the same user's, so there is no other user's environment to clear. What
// remains of the loader's reach is the folder the program was started from: it is taken out
// of the search for libraries loaded later, so that nobody's file planted there is run.
#include "platform/RunUser.h"

#include "platform/windows/Win32Calls.h"

namespace platform {

void PrepareRunEnvironment()
{
    // An empty name removes the current folder from the library search order. Where the call
    // fails the search stays the system's default (safe search mode): nothing else to do.
    if (!SetDllDirectoryW(L""))
        return;
}

}  // namespace platform
