// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tooltip details of a drive row as the running system knows them.
#include "pages/SetupPage.h"

// The drive's device node, its model text uncut and where its file systems are mounted, from
// the system's descriptions and mount table: no device is opened.
DriveRowDetails SystemDriveDetails(const PHYSIACALMEDIA& record);
