// SPDX-License-Identifier: GPL-3.0-or-later
// Tooltip details of the running system's drives.
#include "pages/SystemDriveDetails.h"

#include "platform/DriveProperties.h"
#include "platform/DrivePaths.h"
#include "platform/DriveUse.h"

DriveRowDetails SystemDriveDetails(const PHYSIACALMEDIA& record)
{
    DriveRowDetails details;
    if (auto node = platform::DeviceNodeForDrive(record.DriveNumber))
        details.deviceNode = *node;
    std::vector<platform::DriveProperties> drives;
    if (platform::SystemDrivePropertySource().ReadDrives(drives) == platform::DriveSourceStatus::Ready) {
        const std::string path = platform::DrivePath(record.DriveNumber);
        for (const auto& drive : drives) {
            if (drive.Name == path)
                details.fullModel = drive.Model;
        }
    }
    // The mount table and sysfs only: painting a tooltip opens no drive (an exclusive open
    // here would make a mount or another program's exclusive open fail meanwhile).
    details.mountPoints = platform::MountPointsOfDrive(record.DriveNumber);
    return details;
}
