// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Job set-up of the command line: the job records, and the checks that the set-up pages make
// before a job may start (inventory/JobChecks.h). A failed check shows its message box
// (platform/MessageBox.h) and the job is refused.
#include "cli/CommandLine.h"
#include "cli/DriveRecords.h"
#include "inventory/JobChecks.h"
#include "inventory/PhysicalMedia.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the set-up needs from the system besides the job checks' questions; tests replace it.
class ISetupSystem : public IJobCheckSystem {
public:
    virtual std::optional<int> ResolveDrive(const std::string& argument) = 0;
    virtual DriveRecordResult DriveRecord(int driveNumber) = 0;
};

// The system's own services.
ISetupSystem& RealSetupSystem();

// A job ready for the engine: the records the progress page would get.
struct PreparedJob {
    int32_t mode = 0;
    std::unique_ptr<PHYSIACALMEDIA> source;
    std::unique_ptr<PHYSIACALMEDIA> destination;  // null for a surface scan
    bool replacesImageFile = false;  // image creation: the file exists and will be truncated
    // A question the user must answer Yes before the job may start (CheckVerdict::Ask).
    std::optional<CheckResult> question;
};

// The job of a command; nullopt when it is refused (its message has been shown).
std::optional<PreparedJob> PrepareJob(const CliOptions& options, ISetupSystem& system);

// The image file name of a typed path: ".hvim" is appended unless the path's last four
// characters are "hvim" in any case.
std::string WithImageExtension(const std::string& path);

// Whether the job overwrites a drive or an existing image file and must be confirmed first.
bool NeedsConfirmation(const PreparedJob& job);
