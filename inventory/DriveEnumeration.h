// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fills a drive list with the physical drives the system reports.
#include "inventory/PhysicalMedia.h"

namespace platform {
class IDeviceIo;
class IDrivePropertySource;
}

// Clears the list, then appends one record per drive of the system's drive description, in
// the system's order, leaving out drives of size 0. Each drive's size is asked of the drive
// itself; its serial number and revision come from its device id.
// Returns 1 when the enumeration ran (the list may still be empty), 0 when the drive
// description could not be read (the list is then empty). Runs on the caller's thread.
int LoadDrives(DriveList& drives);
// The same from the given drive description, asking the drives through `io`.
int LoadDrives(DriveList& drives, platform::IDrivePropertySource& source, platform::IDeviceIo& io);
