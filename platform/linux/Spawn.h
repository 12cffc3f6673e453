// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting programs from the platform layer without a shell in between.
#include "platform/RunUser.h"

#include <optional>
#include <string>

namespace platform {

// The program file that exec would run for <program> (a name looked up in PATH, or a path);
// empty when there is none.
std::string ResolveProgram(const std::string& program);

// Runs <program> (a resolved path) with <argument> as a detached process. True when the
// program was started; its outcome is not waited for, except that with <watchMs> a program
// that ends with a failure (a status other than 0) within that many milliseconds counts as
// not started. With <as>, the program runs with that user's ids, groups, home folder and
// session instead of this process's (a root run started by another user), in a clean
// environment: the desktop session's variables (display, language, desktop) and the user's
// own HOME, USER, LOGNAME, SHELL, PATH and runtime folder, nothing else; when the ids cannot
// be dropped, it does not run at all.
bool LaunchDetached(const std::string& program, const std::string& argument,
                    const std::optional<UserAccount>& as = std::nullopt, int watchMs = 0);

}  // namespace platform
