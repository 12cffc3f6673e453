// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line's standard streams: whether one is connected to a terminal (the command
// line asks before it prompts and draws its live progress line only there), what a closed
// pipe does to the program, the user's request to stop it, and how a command is run with
// administrator rights.
#include <string>
#include <vector>

namespace platform {

enum class StandardStream { Input, Output, Error };

bool IsTerminal(StandardStream stream);

// Makes a write to a closed pipe or socket (`mirrorwell-cli ... | head`) fail with an error
// instead of ending the program; false when that cannot be arranged.
bool IgnoreBrokenPipes();

// Calls `onStop` whenever the user asks the program to stop from outside: Ctrl-C, and a
// termination request (SIGTERM; Ctrl-Break or a closed console window on Windows). It is
// called in a signal handler or on a thread of the system's, so it may only set a lock-free
// atomic flag. False when the request cannot be caught.
bool CatchStopRequests(void (*onStop)());

// How to run that command line again with administrator rights, for the user to copy: the
// way and the command, each word quoted for this system's shell where it needs it.
std::string HowToRunAsAdministrator(const std::vector<std::string>& commandLine);

}  // namespace platform
