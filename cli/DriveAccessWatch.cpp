// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DriveAccessWatch.h"

#include "platform/DrivePaths.h"
#include "platform/Terminal.h"

// Passes each open on to the wrapped device layer and remembers whether one failed with access
// denied on a name that parses as a drive path. The flag is never reset, so one refusal is enough
// for the hint after the job. Image files opened for writing bypass the check.
platform::OpenResult CDriveAccessWatch::Watch(const std::string& name, platform::OpenResult result)
{
    if (!result.device && platform::IsAccessDenied(result.status.code) && platform::ParseDrivePath(name))
        m_denied = true;
    return result;
}

platform::OpenResult CDriveAccessWatch::OpenForRead(const std::string& name)
{
    return Watch(name, m_io.OpenForRead(name));
}

platform::OpenResult CDriveAccessWatch::OpenDriveForWrite(const std::string& name)
{
    return Watch(name, m_io.OpenDriveForWrite(name));
}

platform::OpenResult CDriveAccessWatch::OpenImageForWrite(const std::string& name, platform::ImageOpen mode)
{
    return m_io.OpenImageForWrite(name, mode);
}

std::string RightsHint(const std::vector<std::string>& commandLine)
{
    return "Opening drives needs administrator rights: " + platform::HowToRunAsAdministrator(commandLine);
}
