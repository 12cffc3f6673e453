// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drive records of the command line: the one place that turns a drive named on the command
// line into a PHYSIACALMEDIA record.
#include "inventory/PhysicalMedia.h"

#include <memory>
#include <optional>
#include <string>

// The drive number of a drive argument: a whole-disk device node ("/dev/sdb", symbolic
// links such as /dev/disk/by-id/... followed), a drive number ("3") or a drive path
// ("\\.\PHYSICALDRIVE3"). nullopt when it names no attached whole disk.
std::optional<int> ResolveDriveArgument(const std::string& argument);

struct DriveRecordResult {
    std::unique_ptr<PHYSIACALMEDIA> record;  // null on failure
    std::string error;                       // why, on failure
};

// The record of an attached drive as the set-up pages have it, from the same enumeration
// (LoadDrives). JobMode, ImagePath, ImageSize and FreeSpace are left for the job set-up.
DriveRecordResult LoadDriveRecord(int driveNumber);
