// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of mirrorwell-cli:
//   mirrorwell-cli clone   SOURCE DEST   [--retries N] [--yes] [--map FILE [--resume]] [--verify]
//   mirrorwell-cli image   SOURCE IMAGE  [--retries N] [--yes] [--map FILE [--resume]] [--verify]
//   mirrorwell-cli restore IMAGE  DEST   [--retries N] [--yes] [--map FILE [--resume]] [--verify]
//   mirrorwell-cli scan    SOURCE        [--retries N] [--map FILE [--resume]]
//   mirrorwell-cli list
//   mirrorwell-cli --help
#include <optional>
#include <string>
#include <vector>

enum class CliCommand { Help, Clone, CreateImage, RestoreImage, SurfaceScan, ListDrives };

struct CliOptions {
    CliCommand command = CliCommand::Help;
    std::string source;              // drive, or the image file of a restore
    std::string destination;         // drive, or the image file of an image creation; empty for a scan
    std::optional<int> retryCount;   // --retries; the settings file's value when absent
    bool assumeYes = false;          // --yes: the confirmation is answered Yes
    std::string mapPath;             // --map: the rescue map kept by the job; empty without
    bool resume = false;             // --resume: copy only what the map does not show as done
    bool verify = false;             // --verify: read the destination back and compare
};

struct ParsedCommandLine {
    std::optional<CliOptions> options;  // nullopt: bad usage
    std::string error;                  // what was wrong, for bad usage
};

// args: the arguments after the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text printed by --help and after bad usage.
std::string UsageText();
