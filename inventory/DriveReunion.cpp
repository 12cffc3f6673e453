// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a job's drive again: same device id, same size, same sector size.
#include "inventory/DriveReunion.h"

// Recognises a job's drive in a new list and copies its fields into the job's record. Sizes are
// compared as numbers rather than as text, and a wanted record with an empty device id matches
// nothing. The pointer FindSameDrive returns belongs to the list, so TakeFoundDrive has to copy
// from it while the list still holds that record.
bool IsSameDrive(const PHYSIACALMEDIA& wanted, const PHYSIACALMEDIA& found)
{
    return !wanted.PnpDeviceId.empty() && found.PnpDeviceId == wanted.PnpDeviceId &&
           ParseDecimal64(found.Size) == ParseDecimal64(wanted.Size) &&
           ParseDecimal64(found.BytesPerSector) == ParseDecimal64(wanted.BytesPerSector);
}

const PHYSIACALMEDIA* FindSameDrive(const DriveList& drives, const PHYSIACALMEDIA& wanted)
{
    for (const auto& record : drives) {
        if (record && IsSameDrive(wanted, *record))
            return record.get();
    }
    return nullptr;
}

// A drive field added to the record has to be added here too, or the job keeps its old value.
void TakeFoundDrive(PHYSIACALMEDIA& jobRecord, const PHYSIACALMEDIA& found)
{
    jobRecord.DriveName = found.DriveName;
    jobRecord.Size = found.Size;
    jobRecord.PnpDeviceId = found.PnpDeviceId;
    jobRecord.MediaType = found.MediaType;
    jobRecord.TotalSectors = found.TotalSectors;
    jobRecord.TotalCylinders = found.TotalCylinders;
    jobRecord.SerialNumber = found.SerialNumber;
    jobRecord.Revision = found.Revision;
    jobRecord.Model = found.Model;
    jobRecord.BytesPerSector = found.BytesPerSector;
    jobRecord.DriveNumber = found.DriveNumber;
}
