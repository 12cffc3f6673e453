// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line's checks of --map, --resume and --verify before a job may start, and the
// rescue options the engine gets from them. A failed check shows its message box and the job
// is refused with nothing written: a map file that would be lost or cannot be written, a
// resume without its map, a map that is no map or the map of another drive.
#include "cli/CommandLine.h"
#include "cli/JobSetup.h"
#include "engine/RescueTracker.h"

#include <optional>
#include <string>
#include <vector>

// Who a job's source is, as its map records it: a drive by model, serial number and size, an
// image file by path and size. The drive number is left out: it may differ from run to run.
std::string SourceIdentity(const PreparedJob& job);

// nullopt when refused (the message has been shown). `args` is the command line for the
// map's header. A resumed image job is no longer one that replaces its file.
std::optional<RescueOptions> PrepareRescue(const CliOptions& options, PreparedJob& job,
                                           const std::vector<std::string>& args);
