// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "mirrorwell-cli list": the drives as the set-up pages list them (columns Drive, Model,
// Size, Serial No, Total Sectors), each with the device node that names it on this system.
#include "inventory/PhysicalMedia.h"

#include <functional>
#include <iosfwd>
#include <string>

// The drive table, one line per record in list order under a heading line; columns are
// separated by two blanks and padded to their widest text.
std::string DriveListingText(const DriveList& drives,
                             const std::function<std::string(int driveNumber)>& deviceNodeOf);

// Enumerates the drives and prints their table on `out`. Returns the exit status: completed,
// or refused when the drives could not be enumerated (LoadDrives has said why).
int ListDrives(std::ostream& out);
