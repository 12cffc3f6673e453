// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding a job's drive again after it was unplugged. The drive number can change when a
// drive comes back; what stays is its device id. Disks without a serial number, and cards in
// one reader, can share a device id, so a drive counts as the same only when its size and
// sector size are the same as well.
#include "inventory/PhysicalMedia.h"

// Whether `found` (a record of a fresh enumeration) is the drive `wanted` stood for.
bool IsSameDrive(const PHYSIACALMEDIA& wanted, const PHYSIACALMEDIA& found);
// The first record of `drives` that is the same drive as `wanted`, or null.
const PHYSIACALMEDIA* FindSameDrive(const DriveList& drives, const PHYSIACALMEDIA& wanted);
// Takes the drive's fields of `found` (drive number included) into a job record; the job's
// own fields (JobMode, ImagePath, ImageSize, FreeSpace) stay as they are.
void TakeFoundDrive(PHYSIACALMEDIA& jobRecord, const PHYSIACALMEDIA& found);
