// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ctrl-C and a termination request (platform/Terminal.h) ask for a stop of the running job.
// The handler only sets a flag; the job runner polls it on the main thread and sets the
// engine's request flags.
// False when a handler could not be installed.
bool InstallStopSignalHandler();
bool StopSignalled();
