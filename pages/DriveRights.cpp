// SPDX-License-Identifier: GPL-3.0-or-later
// The message about missing rights over the drives.
#include "pages/DriveRights.h"

#include "platform/AdministratorRights.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

// Each of the three methods calls the function set in the service, or the platform's own check
// when that member is empty, so a caller can replace one answer and keep the others.
// TellMissingDriveRights builds on CanRestart to choose between a plain notice and a Yes/No
// question. It reports the choice and leaves the restart itself to its caller.
bool DriveRightsService::MayOpenDrive(int driveNumber, bool forWriting) const
{
    return mayOpenDrive ? mayOpenDrive(driveNumber, forWriting) : platform::MayOpenDrive(driveNumber, forWriting);
}

bool DriveRightsService::MayOpenDrives() const
{
    return mayOpenDrives ? mayOpenDrives() : platform::MayOpenDrivesForReadWrite();
}

bool DriveRightsService::CanRestart() const
{
    if (canRestart)
        return canRestart();
    return platform::AdministratorRestartCommand(platform::ExecutablePath()).has_value();
}

DriveRightsChoice TellMissingDriveRights(const DriveRightsService& rights)
{
    if (!rights.CanRestart()) {
        platform::ShowMessage(LoadString(StringId::kCaptionWarning), LoadString(StringId::kNoDriveRightsNotice),
                              platform::MsgIcon::Warning);
        return DriveRightsChoice::GoOn;
    }
    const platform::MsgResult answer =
        platform::ShowMessage(LoadString(StringId::kCaptionConfirmation), LoadString(StringId::kNoDriveRightsQuestion),
                              platform::MsgIcon::Warning, platform::MsgButtons::YesNo);
    // Any answer other than Yes counts as GoOn, so the program restarts on an explicit Yes alone.
    return answer == platform::MsgResult::Yes ? DriveRightsChoice::Restart : DriveRightsChoice::GoOn;
}
