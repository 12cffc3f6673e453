// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a prepared job the way the progress page does: the same engine and worker thread,
// the same notifications and the same two log files; a stop signal becomes the engine's
// stop request. Returns the exit status.
//
// An unplugged drive is waited for (DriveWait.h): the job goes on by itself when the drive is
// back, or ends when the user gives up with Ctrl-C (exit status 4, "Aborted").
#include "cli/Console.h"
#include "cli/JobSetup.h"
#include "engine/RescueTracker.h"
#include "platform/DeviceIo.h"

#include <string>

// io: the device layer the engine opens the drives and files through.
int RunJob(const PreparedJob& job, int retryCount, RescueOptions rescue, const std::string& programFolder,
           CConsole& console, platform::IDeviceIo& io);
